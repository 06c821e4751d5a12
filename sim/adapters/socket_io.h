// Whole-buffer sends and receives on a blocking stream socket, shared by the
// simulator's socket adapters and its GPIB client library.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace simio {

// False when the peer is gone or the socket fails.
inline bool receive_all(int fd, void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = recv(fd, bytes, length, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool send_all(int fd, const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace simio
