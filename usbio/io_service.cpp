#include "usbio/io_service.h"

#include <cstring>

#include "dmm/dmm.h"
#include "link/usb_link.h"
#include "console/console.h"
#include "usbio/usbio_internal.h"

bool send_reply_block(std::uint32_t command, std::uint32_t param, std::uint32_t length) {
  UsbCommandBlock usbcb = {command, param, length};
  std::uint32_t moved = 0;
  return pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) != 0;
}

bool receive_request_data(void* buffer, std::uint32_t length) {
  if (length == 0) return true;
  std::uint32_t moved = 0;
  // In blocking mode a short transfer is not a failure of the pipe, but the rest of the
  // buffer would hold nothing the device sent.
  return pipe_read(read_pipe, buffer, length, &moved) != 0 && moved == length;
}

namespace {

enum class RequestRead { received, device_gone };

// Waits for the next whole 12-byte request. Failed and short reads are repeated (the
// device may take as long as it likes); only a board that is gone ends the wait.
RequestRead read_request(UsbCommandBlock& usbcb) {
  for (;;) {
    std::uint32_t moved = 0;
    if (pipe_read(read_pipe, &usbcb, sizeof usbcb, &moved) != 0) {
      if (moved == sizeof usbcb) return RequestRead::received;
    } else if (link_device_gone()) {
      return RequestRead::device_gone;
    }
  }
}

void answer_voltmeter_read() {
  double reading = dmm_read();
  std::uint64_t bits = 0;
  std::memcpy(&bits, &reading, sizeof bits);
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  std::uint32_t moved = 0;
  pipe_write(write_pipe, bytes, sizeof bytes, &moved);  // not checked: the next request read tells
}

ServiceResult dispatch(const UsbCommandBlock& usbcb, bool* running) {
  switch (usbcb.ulCommand) {
    case USBIO_STOP:
      *running = false;
      return SERVICE_OK;
    case USBIO_FILE_OPEN:
      return remote_open(usbcb.ulLength);
    case USBIO_FILE_CLOSE:
      return remote_close(usbcb.ulParam);
    case USBIO_FILE_READ:
      return remote_read(usbcb.ulParam, usbcb.ulLength);
    case USBIO_FILE_WRITE:
      return remote_write(usbcb.ulParam, usbcb.ulLength);
    case USBIO_FILE_SEEK_CUR:
    case USBIO_FILE_SEEK_END:
    case USBIO_FILE_SEEK_SET:
      return remote_seek(usbcb.ulParam, usbcb.ulLength, usbcb.ulCommand);
    case USBIO_VOLTMETER_READ:
      answer_voltmeter_read();
      return SERVICE_OK;
    default:
      print_colour(COLOUR_RED, "\n\nUnsupported command received for USBIO");
      return SERVICE_NOT_SUPPORTED;
  }
}

}  // namespace

std::uint32_t io_service(bool send_start_request) {
  file_table_clear();
  bool running = true;
  ServiceResult result = SERVICE_OK;

  if (send_start_request) {
    if (!send_reply_block(USBIO_START, 0, 0)) {
      print_colour(COLOUR_RED, "\n\nError WRITING usbcb for USBIO");
      result = SERVICE_BLOCK_NOT_WRITTEN;
    }
    print_colour(COLOUR_CYAN, "\n< HOST > Start servicing USBIO\n\n");
  }

  while (running && result == SERVICE_OK) {
    UsbCommandBlock usbcb{};
    if (read_request(usbcb) == RequestRead::device_gone) {
      print_colour(COLOUR_RED, "\n\nError READING usbcb for USBIO: device removed");
      break;
    }
    result = dispatch(usbcb, &running);
  }

  for (int slot = 0; slot < FILE_TABLE_SLOTS; ++slot) {
    if (file_table[slot].stream != nullptr) remote_close(file_table_handle(slot));
  }
  return 0;
}
