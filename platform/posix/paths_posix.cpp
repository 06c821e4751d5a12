// Host files opened for the instrument on POSIX. Every open is non-blocking, so that a
// pipe or a device cannot hold it, and the descriptor is judged (a regular file; for a
// confined write, one with no other hard link) before anything is truncated. A confined
// name is first made a path below the root: the folders it names are walked from "/"
// and the last one that is the root (by device and inode) is where the path below
// starts, which the kernel (or the walk of paths_beneath) then opens beneath the root's
// descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/paths_beneath.h"

namespace {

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

// True when the open `fd` is the file `folder`.
bool is_the(int fd, const struct stat& folder) {
  struct stat here {};
  return fstat(fd, &here) == 0 && same_file(here, folder);
}

// The open(2) flags of a C library mode, without O_TRUNC: a file is truncated only
// once it has been judged. Non-blocking, so that a FIFO's open does not wait for a peer.
int open_flags(const char* mode) {
  bool update = std::strchr(mode, '+') != nullptr;
  int flags = update ? O_RDWR : O_WRONLY;
  if (mode[0] == 'w' || mode[0] == 'a') flags |= O_CREAT;
  if (mode[0] == 'a') flags |= O_APPEND;
  if (mode[0] == 'r') flags = update ? O_RDWR : O_RDONLY;
  return flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// Makes a stream of the open descriptor `fd` when it is a regular file (and, with
// `one_name`, has no other hard link); truncates it for "w" and makes it blocking again.
PlatConfinedOpen make_stream(int fd, const char* mode, bool one_name, std::FILE** stream) {
  Descriptor file(fd);
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return PlatConfinedOpen::failed;
  if (one_name && info.st_nlink > 1) return PlatConfinedOpen::outside;
  if (mode[0] == 'w' && ftruncate(file.get(), 0) != 0) return PlatConfinedOpen::failed;
  int status = fcntl(file.get(), F_GETFL);
  if (status < 0 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return PlatConfinedOpen::failed;
  *stream = fdopen(file.get(), mode);
  if (*stream == nullptr) return PlatConfinedOpen::failed;
  file.release();
  return PlatConfinedOpen::opened;
}

// The names of a path, empty ones and "." left out.
std::vector<std::string> names_of(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// The path of `name`'s file below the folder `root` into *below: `opened` when one of
// the folders on the way is the root, `outside` when none is, `failed` when one does
// not open or the name ends in a folder. The folders before the root are followed as
// the system finds them; what comes after it is left to the resolution beneath it.
PlatConfinedOpen path_below(const struct stat& root, const char* name, std::string* below) {
  std::string full = name;
  if (name[0] != '/') {
    char* working = getcwd(nullptr, 0);
    if (working == nullptr) return PlatConfinedOpen::failed;
    full = std::string(working) + "/" + name;
    std::free(working);
  }
  std::size_t slash = full.rfind('/');
  std::string last = full.substr(slash + 1);
  std::vector<std::string> folders = names_of(full.substr(0, slash));
  Descriptor here(open("/", FOLDER_FLAGS));
  if (here.get() < 0) return PlatConfinedOpen::failed;
  std::size_t start = is_the(here.get(), root) ? 0 : std::string::npos;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    here.reset(openat(here.get(), folders[i].c_str(), FOLDER_FLAGS));
    if (here.get() < 0) return PlatConfinedOpen::failed;
    if (is_the(here.get(), root)) start = i + 1;
  }
  if (start == std::string::npos) return PlatConfinedOpen::outside;
  if (last.empty() || last == "." || last == "..") return PlatConfinedOpen::failed;  // a folder, not a file
  below->clear();
  for (std::size_t i = start; i < folders.size(); ++i) *below += folders[i] + "/";
  *below += last;
  return PlatConfinedOpen::opened;
}

}  // namespace

PlatConfinedOpen plat_open_regular(const char* name, const char* mode, std::FILE** stream) {
  *stream = nullptr;
  int fd = open(name, open_flags(mode), 0666);
  if (fd < 0) return PlatConfinedOpen::failed;
  return make_stream(fd, mode, false, stream);
}

PlatConfinedOpen plat_open_beneath(const char* root, const char* name, const char* mode, std::FILE** stream) {
  *stream = nullptr;
  Descriptor root_folder(open(root, FOLDER_FLAGS));
  struct stat root_info {};
  if (root_folder.get() < 0 || fstat(root_folder.get(), &root_info) != 0) return PlatConfinedOpen::outside;
  if (name[0] == '\0') return PlatConfinedOpen::failed;
  std::string below;
  PlatConfinedOpen where = path_below(root_info, name, &below);
  if (where != PlatConfinedOpen::opened) return where;
  int fd = plat_openat_beneath(root_folder.get(), below.c_str(), open_flags(mode), 0666);
  if (fd < 0) return errno == EXDEV ? PlatConfinedOpen::outside : PlatConfinedOpen::failed;
  return make_stream(fd, mode, true, stream);
}
