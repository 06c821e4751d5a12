#include "link/firmware_query.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/visible_text.h"
#include "link/usb_link.h"
#include "console/console.h"
#include "console/service_result.h"

namespace {

// Prints one field of the version record; a field that fills all its bytes without a
// terminator prints those bytes and no more. Its control characters are shown as \xHH:
// they are the board's bytes, and must neither drive the terminal nor break the lines.
void print_version_field(const char* label, const std::uint8_t* field) {
  const char* start = reinterpret_cast<const char*>(field);
  std::string text = visible_text(std::string_view(start, strnlen(start, VERSION_FIELD_WIDTH)), VISIBLE_CONTROLS);
  print_colour(COLOUR_WHITE, label);
  print_colour_str(COLOUR_GREEN, "%s\n", text.c_str());
}

}  // namespace

std::uint32_t query_firmware(std::uint32_t code) {
  UsbCommandBlock usbcb = {USB_CMND_QUERY_FIRMWARE, code, 0};
  std::uint32_t transferred = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for QUERY FIRMWARE");
    return 0;
  }
  // Only a whole reply block is an answer: a zero-length transfer leaves the request
  // in the block and would read as "supported".
  if (pipe_read(read_pipe, &usbcb, sizeof usbcb, &transferred) == 0 || transferred != sizeof usbcb) {
    print_colour(COLOUR_RED, "\n\nError READING usbcb for QUERY FIRMWARE");
    return 0;
  }
  return usbcb.ulParam;
}

std::uint32_t read_firmware_version(std::uint8_t (&buffer)[VERSION_RECORD_SIZE]) {
  UsbCommandBlock usbcb = {USB_CMND_FIRMWARE_VERSION, 0, VERSION_RECORD_SIZE};
  std::uint32_t transferred = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for FIRMWARE VERSION");
    return SERVICE_BLOCK_NOT_WRITTEN;
  }
  // The caller never sees bytes that did not come from the board.
  std::memset(buffer, 0, sizeof buffer);
  if (pipe_read(read_pipe, buffer, VERSION_RECORD_SIZE, &transferred) == 0 ||
      transferred != VERSION_RECORD_SIZE) {
    print_colour(COLOUR_RED, "\n\nError READING data for FIRMWARE VERSION");
    return SERVICE_READ_FAILED;
  }
  return SERVICE_OK;
}

std::uint32_t print_firmware_info(std::uint8_t* record) {
  std::uint8_t pbyVersion[VERSION_RECORD_SIZE] = {};
  std::uint32_t result = read_firmware_version(pbyVersion);
  if (result == SERVICE_OK) {
    if (record != nullptr) std::memcpy(record, pbyVersion, sizeof pbyVersion);
    print_version_field("Firmware version: ", pbyVersion + VERSION_FIRMWARE_OFFSET);
    print_version_field("Build date:       ", pbyVersion + VERSION_BUILD_DATE_OFFSET);
    print_version_field("Build time:       ", pbyVersion + VERSION_BUILD_TIME_OFFSET);
    print_version_field("Target processor: ", pbyVersion + VERSION_TARGET_OFFSET);
    print_version_field("Application name: ", pbyVersion + VERSION_APPLICATION_OFFSET);
  }
  return result;
}
