// Stop-gap firmware query so that the library's scan links and runs until the link
// layer's own version lands; removed then.
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "tool/console.h"

std::uint32_t query_firmware(std::uint32_t code) {
  UsbCommandBlock usbcb = {USB_CMND_QUERY_FIRMWARE, code, 0};
  std::uint32_t moved = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) == 0) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for QUERY FIRMWARE");
    return 0;
  }
  if (pipe_read(read_pipe, &usbcb, sizeof usbcb, &moved) == 0) {
    print_colour(COLOUR_RED, "\n\nError READING usbcb for QUERY FIRMWARE");
    return 0;
  }
  return usbcb.ulParam;
}
