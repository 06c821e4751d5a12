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

// Waits until `fd` has bytes to read, or its peer is gone.
//
// On a socket that carries requests one way and answers the other, a thread asleep in
// recv is also woken each time the peer takes what this side sent (the kernel tells
// writers there is room again on the same queue), finds nothing and sleeps again: a
// wake-up per exchange that costs both processes a context switch. poll's sleep is
// woken only by what it asked for.
inline void wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

// Receives from a stream socket through a buffer: a message's parts that arrived
// together cost one call, not one each. With `answers_on_same_socket`, a receive that
// has to wait waits in wait_readable.
class BufferedReceiver {
 public:
  explicit BufferedReceiver(int fd, std::size_t capacity = 4096, bool answers_on_same_socket = false)
      : fd_(fd), answers_on_same_socket_(answers_on_same_socket), buffer_(capacity) {}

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
      if (answers_on_same_socket_) wait_readable(fd_);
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
  bool answers_on_same_socket_;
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
