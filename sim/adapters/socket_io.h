// Whole-buffer sends and receives on a blocking stream socket, shared by the
// simulator's socket adapters and its GPIB client library.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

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

// Receives from a stream socket through a buffer: a message's parts that arrived
// together cost one call, not one each.
class BufferedReceiver {
 public:
  explicit BufferedReceiver(int fd, std::size_t capacity = 4096) : fd_(fd), buffer_(capacity) {}

  int fd() const { return fd_; }
  // Bytes received and not yet taken.
  bool holds_bytes() const { return end_ > start_; }

  // False when the peer is gone or the socket fails.
  bool receive(void* buffer, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (;;) {
      std::size_t take = std::min(length, end_ - start_);
      if (take > 0) std::memcpy(bytes, buffer_.data() + start_, take);
      start_ += take;
      bytes += take;
      length -= take;
      if (length == 0) return true;
      start_ = end_ = 0;
      if (length >= buffer_.size()) return receive_all(fd_, bytes, length);
      ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return false;
      }
      end_ = static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint8_t> buffer_;
};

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

// Accepts clients on `listener` until `wake` becomes readable or `stopping` (asked with
// `mutex` held) says so; each accepted socket goes to `connected`, with `mutex` held.
template <typename Connected>
void accept_clients(int listener, int wake, std::mutex& mutex, const bool& stopping, Connected connected) {
  pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    if (stopping) {
      close(fd);
      return;
    }
    connected(fd);
  }
}

}  // namespace simio
