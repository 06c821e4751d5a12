#include "link/usb_link.h"

PlatHandle read_pipe = 0;
PlatHandle write_pipe = 0;
bool overlapped_io = false;
PlatOverlapped read_overlapped{};
PlatOverlapped write_overlapped{};
PlatHandle read_event = 0;
PlatHandle write_event = 0;

namespace {

PlatIoStatus last_status = PlatIoStatus::ok;

// Applies the overlapped success rules: signalled in time, a true result, and the
// length rule of the direction. A failed transfer is cancelled before the next one.
int finish_overlapped(PlatHandle handle, PlatIoStatus status, bool length_ok) {
  bool ok = status == PlatIoStatus::ok && length_ok;
  last_status = status == PlatIoStatus::ok && !length_ok ? PlatIoStatus::failed : status;
  if (!ok) plat_pipe_cancel(handle);
  return ok ? 1 : 0;
}

int finish_blocking(PlatIoStatus status) {
  last_status = status;
  return status == PlatIoStatus::ok ? 1 : 0;
}

}  // namespace

int pipe_write(PlatHandle handle, const void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  *transferred = 0;
  if (!overlapped_io) return finish_blocking(plat_pipe_write_blocking(handle, buffer, length, transferred));
  PlatIoStatus status =
      plat_pipe_write_overlapped(handle, buffer, length, transferred, &write_overlapped, PIPE_TIMEOUT_MS);
  return finish_overlapped(handle, status, *transferred == length);
}

int pipe_read(PlatHandle handle, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  *transferred = 0;
  if (!overlapped_io) return finish_blocking(plat_pipe_read_blocking(handle, buffer, length, transferred));
  PlatIoStatus status =
      plat_pipe_read_overlapped(handle, buffer, length, transferred, &read_overlapped, PIPE_TIMEOUT_MS);
  // A zero-length completion is a success; any other short count is not.
  return finish_overlapped(handle, status, *transferred == 0 || *transferred == length);
}

bool link_device_gone() { return last_status == PlatIoStatus::device_gone; }
