// Device enumeration and pipe calls on POSIX, handed to the back end chosen by the
// environment: virtual boards when BENCHSOURCE_VIRTUAL_BOARDS is set, else libusb.
#include <cstdlib>
#include <cstring>

#include "platform/posix/board_backend.h"

const char* const PLAT_PIPE_SEPARATOR = "/";

struct PlatDeviceSet {
  std::vector<std::string> paths;
};

namespace {

// The environment is read at each set open and each pipe open, so a path should be opened under
// the same setting that listed it. Pipes already open are not affected, since their record names
// their back end.
const BoardBackend& current_backend() {
  return std::getenv(VIRTUAL_BOARDS_VARIABLE) != nullptr ? virtual_board_backend : libusb_board_backend;
}

// Valid because a back end's pipe record starts with its PosixPipe. Callers test the handle with
// plat_handle_is_open first, as the cast itself checks nothing.
PosixPipe* as_pipe(PlatHandle handle) { return reinterpret_cast<PosixPipe*>(handle); }

int timeout_of(std::uint32_t timeout_ms) {
  // The back ends take a negative time-out as no limit: 0xFFFFFFFF becomes -1, while 5000 stays
  // 5000.
  return timeout_ms == PLAT_WAIT_INFINITE ? -1 : static_cast<int>(timeout_ms);
}

}  // namespace

// Every board of the back end belongs to the one interface class there is: the GUID
// check of the caller decides whether the class is the right one.
PlatDeviceSet* plat_device_set_open(const PlatGuid&) {
  auto* set = new PlatDeviceSet;
  // On failure the set is dropped along with any paths already added. A listing that succeeds with
  // no boards still gives a set, whose index 0 answers no_more_items.
  if (!current_backend().list(set->paths)) {
    delete set;
    return nullptr;
  }
  return set;
}

// delete does nothing for nullptr, so no test is needed.
void plat_device_set_close(PlatDeviceSet* set) { delete set; }

PlatEnumResult plat_device_set_enum(PlatDeviceSet* set, std::uint32_t index) {
  if (set == nullptr) return PlatEnumResult::failed;
  return index < set->paths.size() ? PlatEnumResult::found : PlatEnumResult::no_more_items;
}

std::size_t plat_device_set_path_size(PlatDeviceSet* set, std::uint32_t index) {
  if (set == nullptr || index >= set->paths.size()) return 0;
  // The terminator is counted, so even an empty path gives 1 and a result of 0 can only mean
  // failure.
  return set->paths[index].size() + 1;
}

bool plat_device_set_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size) {
  // The tests run left to right: the set and the index must be good before paths[index] is read.
  if (set == nullptr || index >= set->paths.size() || set->paths[index].size() + 1 > size) return false;
  std::memcpy(path, set->paths[index].c_str(), set->paths[index].size() + 1);
  return true;
}

// Events only matter to the Windows overlapped calls; here a transfer waits by itself.
PlatHandle plat_event_create() { return 1; }
void plat_event_close(PlatHandle) {}

// The overlapped flag is ignored, as the back ends have one kind of pipe. Their open must fill in
// the record's backend field: nothing here does, and every later call on the handle goes through
// it.
PlatHandle plat_pipe_open(const char* name, bool) {
  PosixPipe* pipe = current_backend().open(name);
  return pipe == nullptr ? PLAT_INVALID_HANDLE : reinterpret_cast<PlatHandle>(pipe);
}

void plat_pipe_close(PlatHandle handle) {
  if (!plat_handle_is_open(handle)) return;
  PosixPipe* pipe = as_pipe(handle);
  pipe->backend->close(pipe);
}

// The overlapped record goes unused because the back end's write does its own waiting, bounded by
// the converted time-out.
PlatIoStatus plat_pipe_write_overlapped(PlatHandle handle, const void* buffer, std::uint32_t length,
                                        std::uint32_t* transferred, PlatOverlapped*, std::uint32_t timeout_ms) {
  if (!plat_handle_is_open(handle)) return PlatIoStatus::failed;
  PosixPipe* pipe = as_pipe(handle);
  return pipe->backend->write(pipe, buffer, length, transferred, timeout_of(timeout_ms));
}

PlatIoStatus plat_pipe_read_overlapped(PlatHandle handle, void* buffer, std::uint32_t length,
                                       std::uint32_t* transferred, PlatOverlapped*, std::uint32_t timeout_ms) {
  if (!plat_handle_is_open(handle)) return PlatIoStatus::failed;
  PosixPipe* pipe = as_pipe(handle);
  return pipe->backend->read(pipe, buffer, length, transferred, timeout_of(timeout_ms));
}

void plat_pipe_cancel(PlatHandle handle) {
  if (!plat_handle_is_open(handle)) return;
  PosixPipe* pipe = as_pipe(handle);
  pipe->backend->cancel(pipe);
}

PlatIoStatus plat_pipe_write_blocking(PlatHandle handle, const void* buffer, std::uint32_t length,
                                      std::uint32_t* transferred) {
  // Passing nullptr works because the overlapped form never looks at its record; the infinite
  // time-out reaches the back end as -1.
  return plat_pipe_write_overlapped(handle, buffer, length, transferred, nullptr, PLAT_WAIT_INFINITE);
}

PlatIoStatus plat_pipe_read_blocking(PlatHandle handle, void* buffer, std::uint32_t length,
                                     std::uint32_t* transferred) {
  return plat_pipe_read_overlapped(handle, buffer, length, transferred, nullptr, PLAT_WAIT_INFINITE);
}
