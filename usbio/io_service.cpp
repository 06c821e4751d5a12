// The IO service loop: takes the device's requests one by one and hands each to its
// handler until the device stops the service.
#include "usbio/io_service.h"

#include <cstddef>
#include <cstring>

#include "console/console.h"
#include "dmm/dmm.h"
#include "usbio/file_table.h"
#include "usbio/remote_file.h"
#include "usbio/service_transfer.h"

namespace {

// The reading goes back as the eight bytes of a little-endian double.
void answer_voltmeter_read() {
  double reading = dmm_read();
  std::uint64_t bits = 0;
  std::memcpy(&bits, &reading, sizeof bits);
  std::uint8_t bytes[sizeof bits];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  send_reply_data(bytes, sizeof bytes);  // not checked: the next request read tells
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
    if (receive_request(usbcb) == RequestRead::device_gone) {
      print_colour(COLOUR_RED, "\n\nError READING usbcb for USBIO: device removed");
      break;
    }
    result = dispatch(usbcb, &running);
  }

  file_table_close_all();
  return 0;
}
