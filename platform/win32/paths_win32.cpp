// Host files opened for the instrument on Windows. A file is opened through the API and
// judged by its handle before anything is truncated: a disk file, not a folder, a pipe
// or a device. For a confined write the name is made a full path first (which also
// shows a reserved device name such as COM1 for what it is); the folder that will hold
// the file is opened, held so that it cannot be renamed or removed, and judged by its
// final path; the file is then opened without following a link in its last name, and
// the opened file itself is judged (one hard link, its final path beneath the root), so
// that a link or a folder swapped in between cannot lead the write out. A file this open
// created and then refused is removed again.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace {

// As the C library's fopen shares its files.
constexpr DWORD SHARE_AS_FOPEN = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(INVALID_HANDLE_VALUE); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle) {
    if (ok()) CloseHandle(handle_);
    handle_ = handle;
  }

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

bool updates(const char* mode) { return std::strchr(mode, '+') != nullptr; }
bool reads_only(const char* mode) { return mode[0] == 'r' && !updates(mode); }
bool creates(const char* mode) { return mode[0] == 'w' || mode[0] == 'a'; }

DWORD access_of(const char* mode) {
  if (reads_only(mode)) return GENERIC_READ;
  return updates(mode) ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
}

// A disk file, not a folder; its information in *info.
bool regular(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) != 0 &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Makes a C stream of a judged file: truncated for "w", appending for "a", in the
// mode's text or binary form.
PlatConfinedOpen make_stream(Handle& file, const char* mode, std::FILE** stream) {
  if (mode[0] == 'w') {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
      return PlatConfinedOpen::failed;
    }
  }
  int flags = (std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT) | (mode[0] == 'a' ? _O_APPEND : 0) |
              (reads_only(mode) ? _O_RDONLY : 0);
  int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), flags);
  if (fd < 0) return PlatConfinedOpen::failed;
  file.release();  // the descriptor owns it now
  *stream = _fdopen(fd, mode);
  if (*stream == nullptr) {
    _close(fd);
    return PlatConfinedOpen::failed;
  }
  return PlatConfinedOpen::opened;
}

// Whether an open file may be written for a confined open: a regular file with one
// name, lying beneath the root.
PlatConfinedOpen judge(HANDLE file, const std::string& root) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!regular(file, &info)) return PlatConfinedOpen::failed;
  if (info.nNumberOfLinks > 1 || !handle_beneath(file, root)) return PlatConfinedOpen::outside;
  return PlatConfinedOpen::opened;
}

// Removes the file of a handle opened with the DELETE right.
void remove_again(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the file of the full path `path`, never through a link in its last name that
// leads where it was not judged. *created tells whether this open made it.
PlatConfinedOpen open_unfollowed(const std::string& path, const char* mode, Handle& file, bool* created) {
  DWORD access = access_of(mode);
  *created = false;
  file.reset(CreateFileA(path.c_str(), access, SHARE_AS_FOPEN, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (!file.ok() && GetLastError() == ERROR_FILE_NOT_FOUND && creates(mode)) {
    // CREATE_NEW opens nothing that exists, a link included; DELETE is for taking the
    // file back if it is refused.
    file.reset(CreateFileA(path.c_str(), access | DELETE, SHARE_AS_FOPEN, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    *created = file.ok();
    // Not there to open, yet there to create: a link that leads to nothing.
    if (!file.ok() && GetLastError() == ERROR_FILE_EXISTS) return PlatConfinedOpen::outside;
  }
  if (!file.ok()) return PlatConfinedOpen::failed;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The link itself: open what it leads to, which is judged as any file.
    file.reset(CreateFileA(path.c_str(), access, SHARE_AS_FOPEN, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.ok()) return PlatConfinedOpen::outside;
  }
  return PlatConfinedOpen::opened;
}

}  // namespace

PlatConfinedOpen plat_open_regular(const char* name, const char* mode, std::FILE** stream) {
  *stream = nullptr;
  DWORD disposition = mode[0] == 'r' ? OPEN_EXISTING : OPEN_ALWAYS;  // "w" truncates once judged
  Handle file(CreateFileA(name, access_of(mode), SHARE_AS_FOPEN, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.ok() || !regular(file.get(), &info)) return PlatConfinedOpen::failed;
  return make_stream(file, mode, stream);
}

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
  Handle file(INVALID_HANDLE_VALUE);
  bool created = false;
  PlatConfinedOpen result = open_unfollowed(path, mode, file, &created);
  if (result == PlatConfinedOpen::opened) result = judge(file.get(), root_path);
  if (result != PlatConfinedOpen::opened) {
    if (created) remove_again(file.get());
    return result;
  }
  if (created) {  // keep no DELETE right, which would stop the file's other opens
    HANDLE kept = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), &kept, access_of(mode), FALSE, 0)) {
      return PlatConfinedOpen::failed;
    }
    file.reset(kept);
  }
  return make_stream(file, mode, stream);
}
