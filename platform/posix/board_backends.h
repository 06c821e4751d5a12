// The POSIX board back ends (platform/board_backend.h says what their slots do).
#pragma once

#include "platform/board_backend.h"

// Virtual boards: a folder of Unix sockets per board; owns every name libusb does not.
extern const BoardBackend virtual_board_backend;
// USB boards through libusb: owns the "usb:..." names it composes.
extern const BoardBackend libusb_board_backend;
