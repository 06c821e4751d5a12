/*
 * Turns the feed's setting into a descriptor, inherited or newly opened, and writes to it until
 * every byte is taken.
 */
#include "platform/feed_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Only asks whether the inherited number is open, so a wrong one fails here and not at the
    // first write.
    if (fcntl(fd, F_GETFD) == -1) {
      *error = std::strerror(errno);
      return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);  // the feed is the process's own, not its children's
    return fd;
  }
  fd = open(where, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) *error = std::strerror(errno);
  return fd;
}

bool plat_feed_write(int fd, const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    // A pipe may take part of the data: after 100 of 300 bytes, the next pass sends the other 200.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void plat_feed_close(int fd) {
  // Leaves 0 to 2 open, since "fd:1" names a standard stream.
  if (fd > 2) close(fd);
}
