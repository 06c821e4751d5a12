// The virtual boards' pipes, for the host's back end and for the programs that serve
// boards or stand between a host and them: Unix stream sockets on which every transfer
// is one frame, a 32-bit little-endian byte count, then that many bytes.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::size_t FRAME_COUNT_SIZE = 4;

inline void encode_frame_count(std::uint32_t count, unsigned char* header) {
  for (std::size_t i = 0; i < FRAME_COUNT_SIZE; ++i) header[i] = static_cast<unsigned char>(count >> (8 * i));
}

inline std::uint32_t decode_frame_count(const unsigned char* header) {
  return static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
         static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
}

// Sends the rest of one frame, `*sent` bytes of which (its count first) went before;
// `*sent` counts those that go now. The count and the bytes go in one call, so that the
// reader gets them in one go; a send that is interrupted or takes part of them goes on
// with the rest. 0 once the whole frame is sent, else the errno of the send that failed:
// EAGAIN when `flags` holds MSG_DONTWAIT and the socket has no room.
inline int send_frame(int fd, const void* bytes, std::uint32_t length, int flags, std::size_t* sent) {
  unsigned char header[FRAME_COUNT_SIZE];
  encode_frame_count(length, header);
  iovec parts[2] = {{header, FRAME_COUNT_SIZE}, {const_cast<void*>(bytes), length}};
  std::size_t total = FRAME_COUNT_SIZE + static_cast<std::size_t>(length);
  while (*sent < total) {
    // Skip what has gone out already.
    iovec rest[2];
    int count = 0;
    std::size_t skip = *sent;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    msghdr message{};
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = sendmsg(fd, &message, flags | MSG_NOSIGNAL);
    if (n >= 0) {
      *sent += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// One whole frame on a blocking socket; false when the peer is gone or the socket fails.
inline bool send_whole_frame(int fd, const void* bytes, std::uint32_t length) {
  std::size_t sent = 0;
  return send_frame(fd, bytes, length, 0, &sent) == 0;
}

// A stream socket for the one at `path`, with its address; -1 when the path is too long
// for an address or the system gives no socket.
inline int unix_socket_for(const char* path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address->sun_path) return -1;
  std::strcpy(address->sun_path, path);
  return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A stream socket connected to the one listening at `path`; -1 when there is none.
inline int connect_unix(const char* path) {
  sockaddr_un address;
  int fd = unix_socket_for(path, &address);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A stream socket listening at `path`, in place of any socket left there; -1 when it
// cannot be made. Room for a few host connections made before they are accepted.
inline int listen_unix(const char* path) {
  sockaddr_un address;
  int fd = unix_socket_for(path, &address);
  if (fd < 0) return -1;
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
