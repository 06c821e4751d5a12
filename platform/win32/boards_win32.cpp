// Device enumeration on Windows: SetupAPI over the device-interface class, or the
// virtual boards (named pipes) listed in BENCHSOURCE_VIRTUAL_BOARDS when it is set.
#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/settings.h"

const char* const PLAT_PIPE_SEPARATOR = "\\";

namespace {

// The record sizes the enumeration calls check: 28 and 5 on 32-bit Windows.
constexpr DWORD INTERFACE_DATA_SIZE = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD DETAIL_FIXED_SIZE = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + sizeof(CHAR);
static_assert(sizeof(void*) != 4 || (INTERFACE_DATA_SIZE == 28 && DETAIL_FIXED_SIZE == 5),
              "32-bit SetupAPI record sizes");

GUID to_guid(const PlatGuid& guid) {
  GUID result;
  result.Data1 = guid.Data1;
  result.Data2 = guid.Data2;
  result.Data3 = guid.Data3;
  std::memcpy(result.Data4, guid.Data4, sizeof result.Data4);
  return result;
}

// A named pipe is there when it exists, whether or not an instance is free right now.
bool pipe_present(const std::string& name) {
  return WaitNamedPipeA(name.c_str(), 1) != 0 || GetLastError() == ERROR_SEM_TIMEOUT;
}

std::vector<std::string> virtual_board_paths(const char* list) {
  std::vector<std::string> paths;
  std::string text = list;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string path = text.substr(start, end - start);
    if (!path.empty() && pipe_present(path + "\\PIPE_0x00") && pipe_present(path + "\\PIPE_0x01")) {
      paths.push_back(path);
    }
    start = end + 1;
  }
  return paths;
}

}  // namespace

struct PlatDeviceSet {
  bool is_virtual = false;
  std::vector<std::string> paths;  // virtual boards
  HDEVINFO info = INVALID_HANDLE_VALUE;
  GUID guid{};
  SP_DEVICE_INTERFACE_DATA interface_data{};
  std::uint32_t interface_index = 0;
  bool interface_valid = false;
};

namespace {

// The interface record of member `index`, enumerated again when another member was last.
bool interface_of(PlatDeviceSet* set, std::uint32_t index) {
  if (set->interface_valid && set->interface_index == index) return true;
  set->interface_valid = false;
  set->interface_data.cbSize = INTERFACE_DATA_SIZE;
  if (!SetupDiEnumDeviceInterfaces(set->info, nullptr, &set->guid, index, &set->interface_data)) return false;
  set->interface_index = index;
  set->interface_valid = true;
  return true;
}

}  // namespace

PlatDeviceSet* plat_device_set_open(const PlatGuid& guid) {
  auto* set = new PlatDeviceSet;
  if (const char* list = std::getenv(VIRTUAL_BOARDS_VARIABLE)) {
    // Named pipes stand for the driver's device interfaces: the caller's GUID check
    // decides whether the class is the right one.
    set->is_virtual = true;
    set->paths = virtual_board_paths(list);
    return set;
  }
  set->guid = to_guid(guid);
  set->info = SetupDiGetClassDevsA(&set->guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set->info == INVALID_HANDLE_VALUE) {
    delete set;
    return nullptr;
  }
  return set;
}

void plat_device_set_close(PlatDeviceSet* set) {
  if (set == nullptr) return;
  if (!set->is_virtual) SetupDiDestroyDeviceInfoList(set->info);
  delete set;
}

PlatEnumResult plat_device_set_enum(PlatDeviceSet* set, std::uint32_t index) {
  if (set == nullptr) return PlatEnumResult::failed;
  if (set->is_virtual) return index < set->paths.size() ? PlatEnumResult::found : PlatEnumResult::no_more_items;
  set->interface_valid = false;
  if (interface_of(set, index)) return PlatEnumResult::found;
  return GetLastError() == ERROR_NO_MORE_ITEMS ? PlatEnumResult::no_more_items : PlatEnumResult::failed;
}

// For a driver's interface this is the size of the whole detail record, which holds the
// path; the caller allocates it (plus a margin) and hands it to plat_device_set_path.
std::size_t plat_device_set_path_size(PlatDeviceSet* set, std::uint32_t index) {
  if (set == nullptr) return 0;
  if (set->is_virtual) return index < set->paths.size() ? set->paths[index].size() + 1 : 0;
  if (!interface_of(set, index)) return 0;
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailA(set->info, &set->interface_data, nullptr, 0, &required, nullptr);
  return required;
}

// Uses the caller's buffer as the detail record, then moves the path to its start.
bool plat_device_set_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size) {
  if (set == nullptr || path == nullptr) return false;
  if (set->is_virtual) {
    if (index >= set->paths.size() || set->paths[index].size() + 1 > size) return false;
    std::memcpy(path, set->paths[index].c_str(), set->paths[index].size() + 1);
    return true;
  }
  if (size < DETAIL_FIXED_SIZE + 1 || size > 0xFFFFFFFFu || !interface_of(set, index)) return false;
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(path);
  detail->cbSize = DETAIL_FIXED_SIZE;
  if (!SetupDiGetDeviceInterfaceDetailA(set->info, &set->interface_data, detail, static_cast<DWORD>(size), nullptr,
                                        nullptr)) {
    return false;
  }
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  std::size_t length = strnlen(path + offset, size - offset);
  if (length == size - offset) return false;  // no terminator inside the buffer
  std::memmove(path, path + offset, length + 1);
  return true;
}
