// USB boards through libusb-1.0 (not yet wired: lists no boards).
#include "platform/posix/board_backend.h"

namespace {

bool list_none(std::vector<std::string>&) { return true; }
PosixPipe* open_none(const char*) { return nullptr; }
void close_none(PosixPipe*) {}
PlatIoStatus write_none(PosixPipe*, const void*, std::uint32_t, std::uint32_t* transferred, int) {
  *transferred = 0;
  return PlatIoStatus::failed;
}
PlatIoStatus read_none(PosixPipe*, void*, std::uint32_t, std::uint32_t* transferred, int) {
  *transferred = 0;
  return PlatIoStatus::failed;
}
void cancel_none(PosixPipe*) {}

}  // namespace

const BoardBackend libusb_board_backend = {list_none, open_none, close_none, write_none, read_none, cancel_none};
