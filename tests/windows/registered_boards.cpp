/*
 * Registers each board through one chain of steps: a new device gets an interface, the interface
 * yields a device path, and that path names both the registry key to mark as linked and the object
 * folder whose links lead to the board's pipes. Each step needs the result of the one before, so
 * the order is fixed. Registered devices and open handles are stored in the object as they are
 * made, which lets the destructor undo a half-finished board as well as a complete one.
 */
#include "registered_boards.h"

#include <cstdio>
#include <cstring>

#include <winternl.h>

#include "link/usb_link.h"

// Not in the SDK's user-mode headers; ntdll exports them.
extern "C" NTSTATUS NTAPI NtCreateDirectoryObject(PHANDLE directory, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
extern "C" NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE link, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                                     PUNICODE_STRING target);

namespace wincheck {

namespace {

// The name root-enumerated devices take: ROOT\BENCHSOURCE_TEST\NNNN.
constexpr const char* DEVICE_NAME = "BENCHSOURCE_TEST";
constexpr const char* PIPE_PREFIX = "\\\\.\\pipe\\";
constexpr const char* LOCAL_PREFIX = "\\\\?\\";
constexpr ACCESS_MASK DIRECTORY_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0xF;
constexpr ACCESS_MASK SYMBOLIC_LINK_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x1;

// The names here are ASCII.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Copies the link code's INTERFACE_GUID field by field into a Windows GUID, so the devices are
// made under the same class that the link enumerates.
GUID interface_class() {
  GUID guid;
  guid.Data1 = INTERFACE_GUID.Data1;
  guid.Data2 = INTERFACE_GUID.Data2;
  guid.Data3 = INTERFACE_GUID.Data3;
  std::memcpy(guid.Data4, INTERFACE_GUID.Data4, sizeof guid.Data4);
  return guid;
}

std::string guid_text(const GUID& guid) {
  // The braced text takes 38 characters plus the terminator, so 40 bytes hold it.
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string detail_path(HDEVINFO devices, SP_DEVICE_INTERFACE_DATA* interface_data) {
  DWORD required = 0;
  // This call only asks for the size. Adding the structure's size below keeps the buffer large
  // enough for the header even if `required` stays 0.
  SetupDiGetDeviceInterfaceDetailA(devices, interface_data, nullptr, 0, &required, nullptr);
  std::vector<char> buffer(required + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
  detail->cbSize = sizeof *detail;
  if (!SetupDiGetDeviceInterfaceDetailA(devices, interface_data, detail, static_cast<DWORD>(buffer.size()), nullptr,
                                        nullptr)) {
    // The empty path fails the prefix test in add, which ends that board's registration.
    return {};
  }
  return detail->DevicePath;
}

// The interface is present (DIGCF_PRESENT lists it) once its Control key says Linked,
// as the driver's arrival makes it on Windows.
bool mark_linked(const std::string& device_path) {
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + guid_text(interface_class()) +
                    "\\##?#" + device_path.substr(std::strlen(LOCAL_PREFIX)) + "\\#\\Control";
  HKEY control = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &control, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD linked = 1;
  bool set = RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked),
                            sizeof linked) == ERROR_SUCCESS;
  RegCloseKey(control);
  return set;
}

// The object attributes of `name`, in `directory` when one is given.
struct ObjectName {
  ObjectName(const std::string& name, HANDLE directory) : text(wide(name)) {
    RtlInitUnicodeString(&string, text.c_str());
    InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, directory, nullptr);
  }
  // `attributes` points to `string`, which points into `text`, so an ObjectName must stay where it
  // was built: a copy would still point into the original.
  std::wstring text;
  UNICODE_STRING string{};
  OBJECT_ATTRIBUTES attributes{};
};

// \\?\NAME is \??\NAME in the object namespace. A link must name a whole object, and
// each pipe of the board is one object of the pipe device
// (\Device\NamedPipe\FOLDER\boardNN\PIPE_0x00), so \??\NAME is made a directory
// holding a link per pipe. Each object lasts while its handle is open: they go with
// this process however it ends.
bool link_to_pipes(const std::string& link_name, const std::string& pipe_path, std::vector<HANDLE>* handles) {
  if (pipe_path.rfind(PIPE_PREFIX, 0) != 0) return false;
  ObjectName folder_name("\\??\\" + link_name, nullptr);
  HANDLE folder = nullptr;
  // Without OBJ_OPENIF in the attributes, a name that already exists is an error, as is any other
  // nonzero status.
  if (NtCreateDirectoryObject(&folder, DIRECTORY_ALL_ACCESS, &folder_name.attributes) != 0) return false;
  handles->push_back(folder);
  for (const char* pipe : {"PIPE_0x00", "PIPE_0x01"}) {
    // With the folder's handle as root, the name is relative: the link is made inside the folder.
    ObjectName name(pipe, folder);
    // For \\.\pipe\F\board00 the first target is \Device\NamedPipe\F\board00\PIPE_0x00.
    ObjectName target("\\Device\\NamedPipe\\" + pipe_path.substr(std::strlen(PIPE_PREFIX)) + "\\" + pipe, nullptr);
    HANDLE link = nullptr;
    if (NtCreateSymbolicLinkObject(&link, SYMBOLIC_LINK_ALL_ACCESS, &name.attributes, &target.string) != 0) {
      return false;
    }
    handles->push_back(link);
  }
  return true;
}

}  // namespace

RegisteredBoards::RegisteredBoards(const std::string& pipe_paths) {
  GUID guid = interface_class();
  devices_ = SetupDiCreateDeviceInfoList(&guid, nullptr);
  if (devices_ == INVALID_HANDLE_VALUE) {
    ok_ = false;
    return;
  }
  std::size_t start = 0;
  // "a;b" gives "a" (start 0, end 1), then "b" (start 2, end 3), and start 4 ends the loop. An
  // empty list registers nothing and leaves ok_ true; the first failure stops the loop, with
  // earlier boards kept until destruction.
  while (ok_ && start < pipe_paths.size()) {
    std::size_t end = pipe_paths.find(';', start);
    if (end == std::string::npos) end = pipe_paths.size();
    ok_ = add(pipe_paths.substr(start, end - start));
    start = end + 1;
  }
}

RegisteredBoards::~RegisteredBoards() {
  // The set is destroyed last because removing the devices still needs it. If it was never
  // created, both loops have nothing to do.
  for (HANDLE link : links_) CloseHandle(link);
  for (SP_DEVINFO_DATA& member : members_) SetupDiRemoveDevice(devices_, &member);
  if (devices_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(devices_);
}

bool RegisteredBoards::add(const std::string& pipe_path) {
  GUID guid = interface_class();
  SP_DEVINFO_DATA member{};
  member.cbSize = sizeof member;
  if (!SetupDiCreateDeviceInfoA(devices_, DEVICE_NAME, &guid, nullptr, nullptr, DICD_GENERATE_ID, &member)) {
    return false;
  }
  if (!SetupDiRegisterDeviceInfo(devices_, &member, 0, nullptr, nullptr, nullptr)) {
    // The device is not in members_ yet, so it is dropped from the set here; after the push_back
    // below, cleanup is the destructor's.
    SetupDiDeleteDeviceInfo(devices_, &member);
    return false;
  }
  members_.push_back(member);
  SP_DEVICE_INTERFACE_DATA interface_data{};
  interface_data.cbSize = sizeof interface_data;
  if (!SetupDiCreateDeviceInterfaceA(devices_, &member, &guid, nullptr, 0, &interface_data)) return false;
  std::string device_path = detail_path(devices_, &interface_data);
  if (device_path.rfind(LOCAL_PREFIX, 0) != 0 || !mark_linked(device_path)) return false;
  if (!link_to_pipes(device_path.substr(std::strlen(LOCAL_PREFIX)), pipe_path, &links_)) return false;
  // Recorded only after every step has succeeded, so device_paths_ never lists a board without its
  // pipe links, though members_ may hold one.
  device_paths_.push_back(device_path);
  return true;
}

}  // namespace wincheck
