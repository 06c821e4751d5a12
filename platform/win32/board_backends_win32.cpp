// The Windows candidates: the virtual boards' named pipes and the USB driver.
#include "platform/win32/board_backends.h"

const char* const PLAT_PIPE_SEPARATOR = "\\";

std::span<const BoardBackend* const> board_backends() {
  // Named pipes first: they own the pipe names, the driver takes its device paths.
  static const BoardBackend* const candidates[] = {&named_pipe_board_backend, &setupapi_board_backend};
  return candidates;
}
