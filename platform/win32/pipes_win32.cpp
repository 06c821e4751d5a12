// Pipe I/O on Windows: the driver's pipes (or the virtual boards' named pipes) as files,
// overlapped transfers with manual-reset events, and plain blocking transfers.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

static_assert(sizeof(OVERLAPPED) <= sizeof(PlatOverlapped::native), "OVERLAPPED fits its storage");
static_assert(alignof(OVERLAPPED) <= 8, "OVERLAPPED alignment");

namespace {

HANDLE as_handle(PlatHandle handle) { return reinterpret_cast<HANDLE>(handle); }
PlatHandle as_plat(HANDLE handle) { return reinterpret_cast<PlatHandle>(handle); }

OVERLAPPED* native_of(PlatOverlapped* overlapped) { return reinterpret_cast<OVERLAPPED*>(overlapped->native); }

// Transfers abandoned after their wait ran out, per pipe: each must have finished (been
// cancelled) before its buffer and record are used again.
struct Outstanding {
  HANDLE pipe;
  OVERLAPPED* record;
};
Outstanding outstanding[4];

void remember_outstanding(HANDLE pipe, OVERLAPPED* record) {
  for (Outstanding& slot : outstanding) {
    if (slot.record == record || slot.record == nullptr) {
      slot = {pipe, record};
      return;
    }
  }
}

// Waits for the cancelled transfers of `pipe` to finish.
void settle_outstanding(HANDLE pipe) {
  for (Outstanding& slot : outstanding) {
    if (slot.record != nullptr && slot.pipe == pipe) {
      DWORD ignored = 0;
      GetOverlappedResult(pipe, slot.record, &ignored, TRUE);
      slot = {nullptr, nullptr};
    }
  }
}

bool is_gone_error(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
      return true;
    default:
      return false;
  }
}

PlatIoStatus failure_status(DWORD error) { return is_gone_error(error) ? PlatIoStatus::device_gone : PlatIoStatus::failed; }

// A message pipe delivers the first `length` bytes of a longer message and keeps the
// rest for the next read, as a device with more data queued.
bool completed(BOOL result) { return result != 0 || GetLastError() == ERROR_MORE_DATA; }

template <typename Start>
PlatIoStatus overlapped_transfer(PlatHandle pipe, std::uint32_t* transferred, PlatOverlapped* overlapped,
                                 std::uint32_t timeout_ms, Start start) {
  *transferred = 0;
  if (!plat_handle_is_open(pipe) || overlapped == nullptr || !plat_handle_is_open(overlapped->event)) {
    return PlatIoStatus::failed;
  }
  HANDLE handle = as_handle(pipe);
  OVERLAPPED* record = native_of(overlapped);
  std::memset(record, 0, sizeof *record);
  record->hEvent = as_handle(overlapped->event);
  DWORD moved = 0;
  // A pending transfer is the normal case and a transfer may also complete at once; a
  // transfer that could not even start leaves the event as it was, so it fails here.
  if (!start(handle, &moved, record) && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
    return failure_status(GetLastError());
  }
  DWORD wait = WaitForSingleObject(record->hEvent, timeout_ms);
  BOOL result = GetOverlappedResult(handle, record, &moved, FALSE);
  DWORD error = result ? ERROR_SUCCESS : GetLastError();
  *transferred = moved;
  if (!completed(result) && error == ERROR_IO_INCOMPLETE) {
    remember_outstanding(handle, record);  // until plat_pipe_cancel
    return PlatIoStatus::timed_out;
  }
  if (wait != WAIT_OBJECT_0) return PlatIoStatus::timed_out;  // done, but too late: the wait decides
  return completed(result) ? PlatIoStatus::ok : failure_status(error);
}

}  // namespace

PlatHandle plat_event_create() {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return event == nullptr ? PLAT_INVALID_HANDLE : as_plat(event);
}

void plat_event_close(PlatHandle event) {
  if (plat_handle_is_open(event)) CloseHandle(as_handle(event));
}

PlatHandle plat_pipe_open(const char* name, bool overlapped) {
  HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return PLAT_INVALID_HANDLE;
  // A virtual board's named pipe is read message by message, one message per transfer.
  // The driver's pipes are no named pipes and refuse this, harmlessly.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  return as_plat(pipe);
}

void plat_pipe_close(PlatHandle pipe) {
  if (!plat_handle_is_open(pipe)) return;
  settle_outstanding(as_handle(pipe));
  CloseHandle(as_handle(pipe));
}

PlatIoStatus plat_pipe_write_overlapped(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                        std::uint32_t* transferred, PlatOverlapped* overlapped,
                                        std::uint32_t timeout_ms) {
  return overlapped_transfer(pipe, transferred, overlapped, timeout_ms, [&](HANDLE h, DWORD* moved, OVERLAPPED* o) {
    return WriteFile(h, buffer, length, moved, o) != 0;
  });
}

PlatIoStatus plat_pipe_read_overlapped(PlatHandle pipe, void* buffer, std::uint32_t length,
                                       std::uint32_t* transferred, PlatOverlapped* overlapped,
                                       std::uint32_t timeout_ms) {
  return overlapped_transfer(pipe, transferred, overlapped, timeout_ms, [&](HANDLE h, DWORD* moved, OVERLAPPED* o) {
    return ReadFile(h, buffer, length, moved, o) != 0;
  });
}

// Cancels the pipe's outstanding transfers and waits until they have let go of their
// buffers, which their callers free next.
void plat_pipe_cancel(PlatHandle pipe) {
  if (!plat_handle_is_open(pipe)) return;
  CancelIo(as_handle(pipe));
  settle_outstanding(as_handle(pipe));
}

PlatIoStatus plat_pipe_write_blocking(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                      std::uint32_t* transferred) {
  *transferred = 0;
  if (!plat_handle_is_open(pipe)) return PlatIoStatus::failed;
  DWORD moved = 0;
  BOOL result = WriteFile(as_handle(pipe), buffer, length, &moved, nullptr);
  *transferred = moved;
  return result ? PlatIoStatus::ok : failure_status(GetLastError());
}

PlatIoStatus plat_pipe_read_blocking(PlatHandle pipe, void* buffer, std::uint32_t length,
                                     std::uint32_t* transferred) {
  *transferred = 0;
  if (!plat_handle_is_open(pipe)) return PlatIoStatus::failed;
  DWORD moved = 0;
  BOOL result = ReadFile(as_handle(pipe), buffer, length, &moved, nullptr);
  *transferred = moved;
  return completed(result) ? PlatIoStatus::ok : failure_status(GetLastError());
}
