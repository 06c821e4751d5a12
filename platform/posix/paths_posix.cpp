// Files opened for writing only inside a folder tree, on POSIX. The folder that will
// hold the file is opened first and judged by what it is (its device and inode, walked
// up through ".." to the top), not by its name; the file is then opened relative to that
// folder's descriptor with O_NOFOLLOW. A last name that is a symbolic link is resolved
// by hand, one hop at a time, each hop judged the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace {

constexpr int MAX_LINK_HOPS = 40;     // as the kernel's own limit
constexpr int MAX_FOLDER_DEPTH = 4096;

#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the open folder `folder` is the root or lies below it.
bool folder_beneath(int folder, const struct stat& root) {
  Descriptor current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; current.get() >= 0 && depth < MAX_FOLDER_DEPTH; ++depth) {
    struct stat here {};
    if (fstat(current.get(), &here) != 0) return false;
    if (same_file(here, root)) return true;
    Descriptor parent(openat(current.get(), "..", FOLDER_FLAGS));
    struct stat above {};
    if (parent.get() < 0 || fstat(parent.get(), &above) != 0 || same_file(above, here)) return false;  // the top
    current.reset(parent.release());
  }
  return false;
}

// The open(2) flags of a C library mode; "r" and "rb" are not asked for here.
int mode_flags(const char* mode) {
  bool update = std::strchr(mode, '+') != nullptr;
  int flags = update ? O_RDWR : O_WRONLY;
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (mode[0] == 'r') flags = update ? O_RDWR : O_RDONLY;
  return flags;
}

PlatConfinedOpen open_from(int base, const std::string& name, int flags, const char* mode, const struct stat& root,
                           int hops, std::FILE** stream) {
  std::size_t slash = name.rfind('/');
  std::string folder_name = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  Descriptor folder(openat(base, folder_name.c_str(), FOLDER_FLAGS));
  if (folder.get() < 0) return PlatConfinedOpen::failed;
  if (!folder_beneath(folder.get(), root)) return PlatConfinedOpen::outside;
  if (last.empty() || last == "." || last == "..") return PlatConfinedOpen::failed;  // a folder, not a file

  Descriptor file(openat(folder.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    char target[4096];
    ssize_t length = errno == ELOOP || errno == EMLINK
                         ? readlinkat(folder.get(), last.c_str(), target, sizeof target)
                         : -1;
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return PlatConfinedOpen::failed;
    if (hops >= MAX_LINK_HOPS) return PlatConfinedOpen::failed;
    return open_from(folder.get(), std::string(target, static_cast<std::size_t>(length)), flags, mode, root, hops + 1,
                     stream);
  }
  *stream = fdopen(file.get(), mode);
  if (*stream == nullptr) return PlatConfinedOpen::failed;
  file.release();
  return PlatConfinedOpen::opened;
}

}  // namespace

PlatConfinedOpen plat_open_beneath(const char* root, const char* name, const char* mode, std::FILE** stream) {
  *stream = nullptr;
  struct stat root_folder {};
  if (stat(root, &root_folder) != 0 || !S_ISDIR(root_folder.st_mode)) return PlatConfinedOpen::outside;
  if (name[0] == '\0') return PlatConfinedOpen::failed;
  return open_from(AT_FDCWD, name, mode_flags(mode), mode, root_folder, 0, stream);
}
