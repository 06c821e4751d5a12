// Resolving a path beneath an open folder: by the kernel where it can (openat2), else by
// a walk that opens one name at a time relative to the folder before it and reads every
// link itself, so that nothing is followed that was not judged.
#include "platform/posix/paths_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define BENEATH_BY_KERNEL 1
#else
#define BENEATH_BY_KERNEL 0
#endif

namespace {

constexpr int MAX_LINK_HOPS = 40;  // as the kernel's own limit
constexpr int KERNEL_RETRIES = 8;  // openat2 asks again (EAGAIN) when a rename raced a ".."

#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The folders the walk went down through, the root first; each closes as the walk goes
// back up past it or ends.
class FolderTrail {
 public:
  explicit FolderTrail(int root) { folders_.push_back(fcntl(root, F_DUPFD_CLOEXEC, 0)); }
  ~FolderTrail() {
    for (int fd : folders_) {
      if (fd >= 0) close(fd);
    }
  }
  FolderTrail(const FolderTrail&) = delete;
  FolderTrail& operator=(const FolderTrail&) = delete;
  bool ok() const { return folders_.front() >= 0; }
  int here() const { return folders_.back(); }
  void down(int fd) { folders_.push_back(fd); }
  // False at the root: a ".." there would leave it.
  bool up() {
    if (folders_.size() == 1) return false;
    close(folders_.back());
    folders_.pop_back();
    return true;
  }

 private:
  std::vector<int> folders_;
};

// Puts the names of `path` in front of `names`, empty ones and "." left out but for a
// last one, which keeps a path that ends in "/" naming a folder.
void put_names_first(const std::string& path, std::deque<std::string>& names) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (!path.empty() && (path.back() == '/' || path == "." || path.ends_with("/."))) parts.push_back(".");
  names.insert(names.begin(), parts.begin(), parts.end());
}

bool is_folder(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// The target of `name` in `folder` when it is a symbolic link.
bool read_link(int folder, const std::string& name, std::string* target) {
  char buffer[4096];
  ssize_t length = readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return false;
  target->assign(buffer, static_cast<std::size_t>(length));
  return true;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

int open_by_kernel(int root, const char* path, int flags, mode_t mode) {
#if BENEATH_BY_KERNEL
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // openat2 takes no mode without O_CREAT
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < KERNEL_RETRIES; ++attempt) {
    long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return -1;
#else
  (void)root, (void)path, (void)flags, (void)mode;
  return fail_with(ENOSYS);
#endif
}

}  // namespace

int plat_walk_beneath(int root, const char* path, int flags, mode_t mode) {
  if (path[0] == '/') return fail_with(EXDEV);
  FolderTrail trail(root);
  if (!trail.ok()) return -1;
  std::deque<std::string> names;
  put_names_first(path, names);
  int hops = 0;
  while (!names.empty()) {
    std::string name = names.front();
    names.pop_front();
    if (name == "..") {
      if (!trail.up()) return fail_with(EXDEV);
      continue;
    }
    bool last = names.empty();
    if (name == "." && !last) continue;
    int fd = last ? openat(trail.here(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                  : openat(trail.here(), name.c_str(), FOLDER_FLAGS);
    int error = errno;
    if (fd >= 0 && !last && !is_folder(fd)) {  // O_PATH may hand back the link itself
      close(fd);
      fd = -1;
      error = ENOTDIR;
    }
    if (fd >= 0) {
      if (last) return fd;
      trail.down(fd);
      continue;
    }
    std::string target;
    if ((error != ELOOP && error != ENOTDIR) || !read_link(trail.here(), name, &target)) return fail_with(error);
    if (target[0] == '/') return fail_with(EXDEV);
    if (++hops > MAX_LINK_HOPS) return fail_with(ELOOP);
    put_names_first(target, names);
  }
  // The path ended at a folder (in "..", or a link to one): open it as the last name.
  return openat(trail.here(), ".", flags | O_CLOEXEC, mode);
}

int plat_openat_beneath(int root, const char* path, int flags, mode_t mode) {
  int fd = open_by_kernel(root, path, flags, mode);
  // No openat2 in this kernel, or a sandbox (seccomp) that forbids it.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return plat_walk_beneath(root, path, flags, mode);
  return fd;
}
