// Pipe I/O on Windows: the driver's pipes (or the virtual boards' named pipes) as files,
// overlapped transfers with manual-reset events, and plain blocking transfers.
#include "platform/win32/file_pipes.h"

#include <cstring>

static_assert(sizeof(OVERLAPPED) <= sizeof(PlatOverlapped::native), "OVERLAPPED fits its storage");
static_assert(alignof(OVERLAPPED) <= 8, "OVERLAPPED alignment");

namespace {

HANDLE as_handle(PlatHandle handle) { return reinterpret_cast<HANDLE>(handle); }
PlatHandle as_plat(HANDLE handle) { return reinterpret_cast<PlatHandle>(handle); }
HANDLE file_of(BoardPipe* pipe) { return static_cast<FilePipe*>(pipe)->file; }

// WaitForSingleObject's spelling of a time-out.
DWORD wait_limit(std::uint32_t timeout_ms) { return timeout_ms == PLAT_WAIT_INFINITE ? INFINITE : timeout_ms; }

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
PlatIoStatus overlapped_transfer(HANDLE handle, std::uint32_t* transferred, PlatOverlapped* overlapped,
                                 std::uint32_t timeout_ms, Start start) {
  *transferred = 0;
  if (!plat_handle_is_open(overlapped->event)) return PlatIoStatus::failed;
  OVERLAPPED* record = native_of(overlapped);
  std::memset(record, 0, sizeof *record);
  record->hEvent = as_handle(overlapped->event);
  DWORD moved = 0;
  // A pending transfer is the normal case and a transfer may also complete at once; a
  // transfer that could not even start leaves the event as it was, so it fails here.
  if (!start(handle, &moved, record) && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
    return failure_status(GetLastError());
  }
  DWORD wait = WaitForSingleObject(record->hEvent, wait_limit(timeout_ms));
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

// A plain blocking transfer; `start` is the ReadFile or WriteFile call without a record.
template <typename Start>
PlatIoStatus blocking_transfer(HANDLE handle, std::uint32_t* transferred, Start start) {
  *transferred = 0;
  DWORD moved = 0;
  BOOL result = start(handle, &moved, nullptr);
  *transferred = moved;
  return completed(result) ? PlatIoStatus::ok : failure_status(GetLastError());
}

// The transfer `start` makes, overlapped with `record` or, without one, blocking.
template <typename Start>
PlatIoStatus transfer(BoardPipe* pipe, std::uint32_t* transferred, PlatOverlapped* record,
                      std::uint32_t timeout_ms, Start start) {
  if (record == nullptr) return blocking_transfer(file_of(pipe), transferred, start);
  return overlapped_transfer(file_of(pipe), transferred, record, timeout_ms, start);
}

}  // namespace

PlatHandle plat_event_create() {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return event == nullptr ? PLAT_INVALID_HANDLE : as_plat(event);
}

void plat_event_close(PlatHandle event) {
  if (plat_handle_is_open(event)) CloseHandle(as_handle(event));
}

FilePipe* file_pipe_open(const char* name, bool overlapped) {
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto* pipe = new FilePipe;
  pipe->file = file;
  return pipe;
}

void file_pipe_close(BoardPipe* pipe) {
  settle_outstanding(file_of(pipe));
  CloseHandle(file_of(pipe));
  delete static_cast<FilePipe*>(pipe);
}

PlatIoStatus file_pipe_write(BoardPipe* pipe, const void* buffer, std::uint32_t length, std::uint32_t* transferred,
                             PlatOverlapped* record, std::uint32_t timeout_ms) {
  return transfer(pipe, transferred, record, timeout_ms, [&](HANDLE h, DWORD* moved, OVERLAPPED* o) {
    return WriteFile(h, buffer, length, moved, o) != 0;
  });
}

PlatIoStatus file_pipe_read(BoardPipe* pipe, void* buffer, std::uint32_t length, std::uint32_t* transferred,
                            PlatOverlapped* record, std::uint32_t timeout_ms) {
  return transfer(pipe, transferred, record, timeout_ms, [&](HANDLE h, DWORD* moved, OVERLAPPED* o) {
    return ReadFile(h, buffer, length, moved, o) != 0;
  });
}

// Cancels the pipe's outstanding transfers and waits until they have let go of their
// buffers, which their callers free next.
void file_pipe_cancel(BoardPipe* pipe) {
  CancelIo(file_of(pipe));
  settle_outstanding(file_of(pipe));
}
