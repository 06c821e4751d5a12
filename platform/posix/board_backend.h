// POSIX board back ends: virtual-board sockets and USB through libusb. Each back end is
// one plain table of functions; a pipe handle points at the back end's pipe record,
// which starts with a PosixPipe.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/settings.h"

struct BoardBackend;

struct PosixPipe {
  const BoardBackend* backend;
};

struct BoardBackend {
  // Device paths of the present boards, in a stable order; false when they cannot be listed.
  bool (*list)(std::vector<std::string>& paths);
  // nullptr when the pipe cannot be opened.
  PosixPipe* (*open)(const char* name);
  void (*close)(PosixPipe* pipe);
  // timeout_ms < 0 waits without limit.
  PlatIoStatus (*write)(PosixPipe* pipe, const void* buffer, std::uint32_t length,
                        std::uint32_t* transferred, int timeout_ms);
  PlatIoStatus (*read)(PosixPipe* pipe, void* buffer, std::uint32_t length, std::uint32_t* transferred,
                       int timeout_ms);
  void (*cancel)(PosixPipe* pipe);
};

extern const BoardBackend virtual_board_backend;
extern const BoardBackend libusb_board_backend;
