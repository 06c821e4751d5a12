/*
 * Opens, appends to and closes the event feed, a file or an inherited descriptor; failures return
 * as text in `error`.
 */
#include "platform/feed_io.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int plat_feed_open(const char* where, std::string* error) {
  int fd = feed_descriptor_of(where);
  if (fd == -2) {
    *error = "not a descriptor number";
    return -1;
  }
  if (fd >= 0) {
    if (_get_osfhandle(fd) == -1) {
      *error = std::strerror(EBADF);
      return -1;
    }
    // In text mode the runtime would write each \n as \r\n.
    _setmode(fd, _O_BINARY);
    return fd;
  }
  fd = _open(where, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) *error = std::strerror(errno);
  return fd;
}

bool plat_feed_write(int fd, const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    // _write returns an int, so a piece of at most 1 GiB keeps its count positive.
    unsigned chunk = size > 1u << 30 ? 1u << 30 : static_cast<unsigned>(size);
    int written = _write(fd, data, chunk);
    if (written <= 0) {
      *error = written < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void plat_feed_close(int fd) {
  // Leaves the standard streams (0 to 2) open and ignores a failed open's -1.
  if (fd > 2) _close(fd);
}
