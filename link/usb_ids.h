// The USB vendor:product ids that mark a board, when BENCHSOURCE_USB_IDS does not name
// others. 1209:0001 is the open test id of the pid.codes vendor; a production board
// with an id of its own is added here and in packaging/udev/60-benchsource.rules.
#pragma once

#include <cstdint>

struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
};

inline constexpr UsbId DEFAULT_USB_IDS[] = {{0x1209, 0x0001}};
