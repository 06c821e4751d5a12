// The POSIX candidates: USB boards through libusb, and the virtual boards' sockets.
#include "platform/posix/board_backends.h"

const char* const PLAT_PIPE_SEPARATOR = "/";

std::span<const BoardBackend* const> board_backends() {
  // libusb first: it owns the "usb:" names, the virtual boards take the rest.
  static const BoardBackend* const candidates[] = {&libusb_board_backend, &virtual_board_backend};
  return candidates;
}

// Events only matter to the Windows overlapped calls; here a transfer waits by itself.
PlatHandle plat_event_create() { return 1; }
void plat_event_close(PlatHandle) {}
