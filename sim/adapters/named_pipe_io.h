// Overlapped named-pipe operations that a stop event can interrupt, for the simulator's
// named-pipe servers.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace sim {

inline constexpr DWORD PIPE_BUFFER_SIZE = 64 * 1024;

// A new overlapped, duplex instance of the pipe `name`; `type_and_read_mode` is
// PIPE_TYPE_BYTE | PIPE_READMODE_BYTE or the message pair; `out_buffer_size` bounds what
// this end's writes may leave unread. INVALID_HANDLE_VALUE on failure.
inline HANDLE create_pipe_instance(const std::string& name, DWORD type_and_read_mode,
                                   DWORD out_buffer_size = PIPE_BUFFER_SIZE) {
  return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, type_and_read_mode | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, out_buffer_size, PIPE_BUFFER_SIZE, 0, nullptr);
}

// One overlapped operation that a stop event can interrupt.
class PipeIo {
 public:
  PipeIo() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~PipeIo() { CloseHandle(event_); }
  PipeIo(const PipeIo&) = delete;
  PipeIo& operator=(const PipeIo&) = delete;

  OVERLAPPED* start() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    return &overlapped_;
  }

  // Finishes the operation that `started` began. False when it failed or the stop event
  // came first (the operation is then cancelled). ERROR_MORE_DATA counts as success.
  bool finish(HANDLE handle, BOOL started, HANDLE stop, DWORD* moved, bool* more = nullptr) {
    if (more != nullptr) *more = false;
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
      return false;
    }
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return true;  // connected before the call
    HANDLE events[2] = {event_, stop};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(handle);
      DWORD ignored = 0;
      GetOverlappedResult(handle, &overlapped_, &ignored, TRUE);
      return false;
    }
    DWORD count = 0;
    BOOL result = GetOverlappedResult(handle, &overlapped_, &count, FALSE);
    if (moved != nullptr) *moved = count;
    if (!result && GetLastError() == ERROR_MORE_DATA) {
      if (more != nullptr) *more = true;
      return true;
    }
    return result != 0;
  }

 private:
  HANDLE event_;
  OVERLAPPED overlapped_{};
};

// Serves the clients of one pipe until a stop: waits on `instance` for a client, hands
// each connected instance to `connected` (with `mutex` held) and waits on a fresh one
// from `create` for the next. `stopping` is asked with `mutex` held; the stop event
// ends a wait.
template <typename Create, typename Stopping, typename Connected>
void accept_pipe_clients(HANDLE instance, HANDLE stop_event, std::mutex& mutex, Create create, Stopping stopping,
                         Connected connected) {
  PipeIo io;
  while (instance != INVALID_HANDLE_VALUE) {
    BOOL started = ConnectNamedPipe(instance, io.start());
    if (!io.finish(instance, started, stop_event, nullptr)) {
      CloseHandle(instance);
      {
        std::lock_guard lock(mutex);
        if (stopping()) return;
      }
      instance = create();
      continue;
    }
    HANDLE next = create();  // the next client finds a free instance
    std::lock_guard lock(mutex);
    if (stopping()) {
      DisconnectNamedPipe(instance);
      CloseHandle(instance);
      if (next != INVALID_HANDLE_VALUE) CloseHandle(next);
      return;
    }
    connected(instance);
    instance = next;
  }
}

}  // namespace sim
