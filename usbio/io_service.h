// The host side of the instrument's requests for host files, console and voltmeter.
#pragma once

#include <cstdint>

#include "link/usb_link.h"

// The request codes in ulCommand: the host's start block, the device's requests and the
// host's replies to them.
enum UsbioRequest : std::uint32_t {
  USBIO_START = USB_CMND_USBIO_START,
  USBIO_STOP = 8,
  USBIO_FILE_OPEN = 9,
  USBIO_FILE_CLOSE = 10,
  USBIO_FILE_READ = 11,
  USBIO_FILE_READ_REPLY = 12,
  USBIO_FILE_WRITE = 13,
  USBIO_FILE_WRITE_REPLY = 14,
  USBIO_FILE_SEEK_CUR = 15,
  USBIO_FILE_SEEK_END = 16,
  USBIO_FILE_SEEK_SET = 17,
  USBIO_FILE_SEEK_REPLY = 18,
  USBIO_FILE_OPEN_REPLY = 19,
  USBIO_VOLTMETER_READ = 20,
};

// Serves the instrument's requests (first sending the USBIO_START block when asked) until
// it sends USBIO_STOP, a handler fails or the board is gone; closes every file the
// instrument left open. Always 0: failures are printed, not returned.
std::uint32_t io_service(bool send_start_request);
