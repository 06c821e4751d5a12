// The USB driver's boards on Windows: SetupAPI over the device-interface class, each
// member's device path as SetupAPI gives it; the pipes are files under that path.
#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>

#include "platform/win32/board_backends.h"
#include "platform/win32/file_pipes.h"

namespace {

// The record sizes the enumeration calls check: 28 and 5 on 32-bit Windows.
constexpr DWORD INTERFACE_DATA_SIZE = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD DETAIL_FIXED_SIZE = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + sizeof(CHAR);
static_assert(sizeof(void*) != 4 || (INTERFACE_DATA_SIZE == 28 && DETAIL_FIXED_SIZE == 5),
              "32-bit SetupAPI record sizes");

struct InterfaceSet : PlatDeviceSet {
  HDEVINFO info = INVALID_HANDLE_VALUE;
  GUID guid{};
  SP_DEVICE_INTERFACE_DATA interface_data{};
  std::uint32_t interface_index = 0;
  bool interface_valid = false;
};

InterfaceSet* as_interfaces(PlatDeviceSet* set) { return static_cast<InterfaceSet*>(set); }

GUID to_guid(const PlatGuid& guid) {
  GUID result;
  result.Data1 = guid.Data1;
  result.Data2 = guid.Data2;
  result.Data3 = guid.Data3;
  std::memcpy(result.Data4, guid.Data4, sizeof result.Data4);
  return result;
}

// The interface record of member `index`, enumerated again when another member was last.
bool interface_of(InterfaceSet* set, std::uint32_t index) {
  if (set->interface_valid && set->interface_index == index) return true;
  set->interface_valid = false;
  set->interface_data.cbSize = INTERFACE_DATA_SIZE;
  if (!SetupDiEnumDeviceInterfaces(set->info, nullptr, &set->guid, index, &set->interface_data)) return false;
  set->interface_index = index;
  set->interface_valid = true;
  return true;
}

PlatDeviceSet* open_set(const PlatGuid& guid) {
  auto* set = new InterfaceSet;
  set->guid = to_guid(guid);
  set->info = SetupDiGetClassDevsA(&set->guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set->info == INVALID_HANDLE_VALUE) {
    delete set;
    return nullptr;
  }
  return set;
}

void close_set(PlatDeviceSet* set) {
  SetupDiDestroyDeviceInfoList(as_interfaces(set)->info);
  delete as_interfaces(set);
}

PlatEnumResult enum_set(PlatDeviceSet* set, std::uint32_t index) {
  as_interfaces(set)->interface_valid = false;
  if (interface_of(as_interfaces(set), index)) return PlatEnumResult::found;
  return GetLastError() == ERROR_NO_MORE_ITEMS ? PlatEnumResult::no_more_items : PlatEnumResult::failed;
}

// The size of the whole detail record, which holds the path; the caller allocates it
// (plus a margin) and hands it to path_of.
std::size_t path_size(PlatDeviceSet* set, std::uint32_t index) {
  InterfaceSet* self = as_interfaces(set);
  if (!interface_of(self, index)) return 0;
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailA(self->info, &self->interface_data, nullptr, 0, &required, nullptr);
  return required;
}

// Uses the caller's buffer as the detail record, then moves the path to its start.
bool path_of(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size) {
  InterfaceSet* self = as_interfaces(set);
  if (size < DETAIL_FIXED_SIZE + 1 || size > 0xFFFFFFFFu || !interface_of(self, index)) return false;
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(path);
  detail->cbSize = DETAIL_FIXED_SIZE;
  if (!SetupDiGetDeviceInterfaceDetailA(self->info, &self->interface_data, detail, static_cast<DWORD>(size),
                                        nullptr, nullptr)) {
    return false;
  }
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  std::size_t length = strnlen(path + offset, size - offset);
  if (length == size - offset) return false;  // no terminator inside the buffer
  std::memmove(path, path + offset, length + 1);
  return true;
}

// The driver's device paths take every name the named pipes do not (the candidates
// ask the named pipes first).
bool owns_any(const char*) { return true; }

BoardPipe* open_driver_pipe(const char* name, bool overlapped) { return file_pipe_open(name, overlapped); }

}  // namespace

const BoardBackend setupapi_board_backend = {
    .name = "setupapi",
    .source = BoardSource::real,
    .owns = owns_any,
    .set_open = open_set,
    .set_close = close_set,
    .set_enum = enum_set,
    .set_path_size = path_size,
    .set_path = path_of,
    .pipe_open = open_driver_pipe,
    .pipe_close = file_pipe_close,
    .pipe_write = file_pipe_write,
    .pipe_read = file_pipe_read,
    .pipe_cancel = file_pipe_cancel,
};
