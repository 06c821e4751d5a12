/*
 * Words where boards are looked for: the virtual boards' folder whenever its variable is set, even
 * to an empty value, otherwise the USB ids joined by commas, or "none".
 */
#include <cstdio>
#include <cstdlib>

#include "platform/board_search.h"
#include "platform/posix/usb_ids.h"
#include "platform/settings.h"

std::string plat_board_search_text() {
  if (const char* folder = std::getenv(VIRTUAL_BOARDS_VARIABLE); folder != nullptr) {
    return std::string("the virtual boards in the folder '") + folder + "' (" + VIRTUAL_BOARDS_VARIABLE + ")";
  }
  std::string ids;
  for (const UsbId& id : usb_board_ids()) {
    char text[16];
    // Four hex digits each, zero-padded: 0x5 and 0x12 give "0005:0012".
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    ids += (ids.empty() ? "" : ",") + std::string(text);
  }
  if (ids.empty()) ids = "none";
  return "USB boards with the ids " + ids + " (" + USB_IDS_VARIABLE + ")";
}
