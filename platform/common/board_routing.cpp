// Device enumeration and pipe calls, handed to the board back ends: a set goes to the
// back end the settings select, a pipe to the back end that owns its name.
#include <cstdlib>

#include "platform/board_backend.h"
#include "platform/settings.h"

namespace {

const BoardBackend* front = nullptr;  // a test's back end, ahead of the platform's

// A back end in front wins whatever its source is. Otherwise the first table entry with the wanted
// source is taken, so of two real ones the earlier enumerates. The variable is read again at each
// call, and nullptr means that no candidate has that source.
const BoardBackend* selected_backend() {
  if (front != nullptr) return front;
  BoardSource wanted = std::getenv(VIRTUAL_BOARDS_VARIABLE) != nullptr ? BoardSource::virtual_boards
                                                                       : BoardSource::real;
  for (const BoardBackend* backend : board_backends()) {
    if (backend->source == wanted) return backend;
  }
  return nullptr;
}

// Here the back end in front is only asked first, where selected_backend takes it outright. With
// null_board_backend in front, "null:x" goes to it, and a name without that prefix falls through
// to the platform's table.
const BoardBackend* owner_of(const char* name) {
  if (front != nullptr && front->owns(name)) return front;
  for (const BoardBackend* backend : board_backends()) {
    if (backend->owns(name)) return backend;
  }
  return nullptr;
}

// Undoes the cast made in plat_pipe_open. Handles that are not open come back as nullptr, which
// callers test before they reach for the back end.
BoardPipe* pipe_of(PlatHandle handle) {
  return plat_handle_is_open(handle) ? reinterpret_cast<BoardPipe*>(handle) : nullptr;
}

// One transfer through the pipe's back end; `slot` is its pipe_write or pipe_read.
template <typename Slot, typename Buffer>
PlatIoStatus transfer(PlatHandle handle, Slot BoardBackend::*slot, Buffer buffer, std::uint32_t length,
                      std::uint32_t* transferred, PlatOverlapped* record, std::uint32_t timeout_ms) {
  *transferred = 0;
  BoardPipe* pipe = pipe_of(handle);
  if (pipe == nullptr) return PlatIoStatus::failed;
  // The slot is a pointer to a member of the table, so one template serves both directions. The
  // table is the one stored in the pipe, so a change of the front back end does not redirect pipes
  // already open.
  return (pipe->backend->*slot)(pipe, buffer, length, transferred, record, timeout_ms);
}

}  // namespace

// Takes effect for sets and pipes opened from now on; those already open keep the back end
// recorded in them.
void put_board_backend_in_front(const BoardBackend* backend) { front = backend; }

PlatDeviceSet* plat_device_set_open(const PlatGuid& guid) {
  const BoardBackend* backend = selected_backend();
  PlatDeviceSet* set = backend == nullptr ? nullptr : backend->set_open(guid);
  // The set calls below find their back end through this field alone, so it must be filled in
  // before the set is handed out.
  if (set != nullptr) set->backend = backend;
  return set;
}

void plat_device_set_close(PlatDeviceSet* set) {
  if (set != nullptr) set->backend->set_close(set);
}

PlatEnumResult plat_device_set_enum(PlatDeviceSet* set, std::uint32_t index) {
  return set == nullptr ? PlatEnumResult::failed : set->backend->set_enum(set, index);
}

// A null set gives 0, the same answer as a back end's failure, so callers have one value to test.
std::size_t plat_device_set_path_size(PlatDeviceSet* set, std::uint32_t index) {
  return set == nullptr ? 0 : set->backend->set_path_size(set, index);
}

bool plat_device_set_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size) {
  return set != nullptr && path != nullptr && set->backend->set_path(set, index, path, size);
}

PlatHandle plat_pipe_open(const char* name, bool overlapped) {
  const BoardBackend* backend = owner_of(name);
  BoardPipe* pipe = backend == nullptr ? nullptr : backend->pipe_open(name, overlapped);
  if (pipe == nullptr) return PLAT_INVALID_HANDLE;
  // The name is matched once, at the open; every later call on the handle relies on this field.
  pipe->backend = backend;
  return reinterpret_cast<PlatHandle>(pipe);
}

void plat_pipe_close(PlatHandle handle) {
  if (BoardPipe* pipe = pipe_of(handle)) pipe->backend->pipe_close(pipe);
}

void plat_pipe_cancel(PlatHandle handle) {
  // Unlike a close, this leaves the pipe's record in place, and the handle still has to be closed.
  if (BoardPipe* pipe = pipe_of(handle)) pipe->backend->pipe_cancel(pipe);
}

PlatIoStatus plat_pipe_write_overlapped(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                        std::uint32_t* transferred, PlatOverlapped* overlapped,
                                        std::uint32_t timeout_ms) {
  *transferred = 0;
  // A null record must not reach the back end: there it asks for a blocking transfer, and the
  // caller expects one limited by timeout_ms.
  if (overlapped == nullptr) return PlatIoStatus::failed;
  return transfer(pipe, &BoardBackend::pipe_write, buffer, length, transferred, overlapped, timeout_ms);
}

PlatIoStatus plat_pipe_read_overlapped(PlatHandle pipe, void* buffer, std::uint32_t length,
                                       std::uint32_t* transferred, PlatOverlapped* overlapped,
                                       std::uint32_t timeout_ms) {
  *transferred = 0;
  // Refused for the same reason as in the write: a null record would turn the read into a blocking
  // one.
  if (overlapped == nullptr) return PlatIoStatus::failed;
  return transfer(pipe, &BoardBackend::pipe_read, buffer, length, transferred, overlapped, timeout_ms);
}

PlatIoStatus plat_pipe_write_blocking(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                      std::uint32_t* transferred) {
  // The null record is what selects blocking mode, and the slots expect PLAT_WAIT_INFINITE along
  // with it.
  return transfer(pipe, &BoardBackend::pipe_write, buffer, length, transferred, nullptr, PLAT_WAIT_INFINITE);
}

PlatIoStatus plat_pipe_read_blocking(PlatHandle pipe, void* buffer, std::uint32_t length,
                                     std::uint32_t* transferred) {
  return transfer(pipe, &BoardBackend::pipe_read, buffer, length, transferred, nullptr, PLAT_WAIT_INFINITE);
}
