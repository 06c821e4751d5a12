// Small steps of the link tests, shared by the socket, libusb and Windows suites: open
// the first board's pipes, send a command block, close the pipes again.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/usb_link.h"

namespace testsupport {

inline void close_pipes() {
  plat_pipe_close(read_pipe);
  plat_pipe_close(write_pipe);
  read_pipe = write_pipe = 0;
}

// open_board's result (1 when open) for board 0 of those present now.
inline int open_first_board(bool overlapped = true) {
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  return open_board(overlapped);
}

// Whether the whole command block went out.
inline bool write_block(std::uint32_t command, std::uint32_t param, std::uint32_t length) {
  UsbCommandBlock usbcb = {command, param, length};
  std::uint32_t moved = 0;
  return pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) != 0 && moved == sizeof usbcb;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace testsupport
