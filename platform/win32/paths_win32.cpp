// Files opened for writing only inside a folder tree, on Windows. The name is made a
// full path first (which also shows a reserved device name such as COM1 for what it
// is); the folder that will hold the file is opened, held so that it cannot be renamed
// or removed, and judged by its final path, links and junctions resolved; a last name
// that is itself a link is followed and judged by where it leads.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/paths.h"

namespace {

// A handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (ok()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens a file or folder to learn its final path; `share_delete` false keeps it from
// being renamed or removed while the handle is open.
HANDLE open_existing(const std::string& path, bool share_delete) {
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
  return CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path of an open file or folder, links resolved; empty on failure.
std::string final_path(HANDLE handle) {
  char path[MAX_PATH * 4];
  DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof path) return "";
  std::string text(path, length);
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text;
}

// True when `path` is `root` or lies below it (names compare without case).
bool path_beneath(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(root[i]))) {
      return false;
    }
  }
  return path.size() == root.size() || path[root.size()] == '\\' || root.back() == '\\';
}

bool handle_beneath(HANDLE handle, const std::string& root) { return path_beneath(final_path(handle), root); }

}  // namespace

PlatConfinedOpen plat_open_beneath(const char* root, const char* name, const char* mode, std::FILE** stream) {
  *stream = nullptr;
  Handle root_folder(open_existing(root, true));
  std::string root_path = root_folder.ok() ? final_path(root_folder.get()) : "";
  if (root_path.empty()) return PlatConfinedOpen::outside;

  char full[MAX_PATH * 4];
  char* last = nullptr;
  DWORD length = GetFullPathNameA(name, sizeof full, full, &last);
  if (length == 0 || length >= sizeof full) return PlatConfinedOpen::failed;
  std::string path(full, length);
  if (path.rfind("\\\\.\\", 0) == 0) return PlatConfinedOpen::outside;  // a device, not a file
  if (last == nullptr || *last == '\0') return PlatConfinedOpen::failed;  // a folder, not a file
  std::string folder_name = path.substr(0, static_cast<std::size_t>(last - full));

  Handle folder(open_existing(folder_name, false));
  if (!folder.ok()) return PlatConfinedOpen::failed;
  if (!handle_beneath(folder.get(), root_path)) return PlatConfinedOpen::outside;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Handle target(open_existing(path, true));
    if (!target.ok() || !handle_beneath(target.get(), root_path)) return PlatConfinedOpen::outside;
  }
  *stream = std::fopen(path.c_str(), mode);
  return *stream != nullptr ? PlatConfinedOpen::opened : PlatConfinedOpen::failed;
}
