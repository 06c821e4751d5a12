// The USB vendor:product ids that mark a board. 1209:0001 is the open test id of the
// pid.codes vendor; a production board with an id of its own is added here and in
// packaging/udev/60-benchsource.rules.
#pragma once

#include <cstdint>
#include <vector>

struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
};

inline constexpr UsbId DEFAULT_USB_IDS[] = {{0x1209, 0x0001}};

// The ids in force now: the comma-separated vvvv:pppp pairs (hex) of USB_IDS_VARIABLE
// when it is set, entries of another form skipped; else DEFAULT_USB_IDS.
std::vector<UsbId> usb_board_ids();
