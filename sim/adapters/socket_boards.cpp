#include "sim/adapters/socket_boards.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace sim {

namespace {

int listen_at(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// How long a reader watches a quiet connection before it sleeps in recv: a host doing
// back-to-back transfers then finds the reader awake.
constexpr auto WATCH_TIME = std::chrono::microseconds(100);

// Waits until the connection has data (or has ended), watching it for WATCH_TIME first.
void wait_readable(int fd) {
  auto deadline = std::chrono::steady_clock::now() + WATCH_TIME;
  std::uint8_t probe;
  for (unsigned spins = 0;; ++spins) {
    if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EINTR)) return;
    if ((spins & 15) == 15) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::yield();  // a thread waiting for a core goes first
    }
  }
}

bool read_all(int fd, void* buffer, std::size_t length) {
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

// Sends the frame's count and bytes together, so that the host gets them in one go.
bool write_frame(int fd, const Frame& frame) {
  std::uint8_t header[4] = {static_cast<std::uint8_t>(frame.size()), static_cast<std::uint8_t>(frame.size() >> 8),
                            static_cast<std::uint8_t>(frame.size() >> 16),
                            static_cast<std::uint8_t>(frame.size() >> 24)};
  iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(frame.data()), frame.size()}};
  std::size_t total = sizeof header + frame.size();
  std::size_t sent = 0;
  while (sent < total) {
    iovec rest[2];
    int count = 0;
    std::size_t skip = sent;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<std::uint8_t*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    msghdr message{};
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string board_folder_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "board%02d", index);
  return name;
}

// One board's two listening sockets and their connections.
class SocketBoard {
 public:
  explicit SocketBoard(Board& board) : board_(board) {}
  ~SocketBoard() { stop(); }

  bool start(const std::string& folder) {
    folder_ = folder;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    in_listener_ = listen_at(folder + "/PIPE_0x00");
    out_listener_ = listen_at(folder + "/PIPE_0x01");
    if (in_listener_ < 0 || out_listener_ < 0 || ::pipe(wake_) != 0) return false;
    board_.on_unplug([this] { disconnect(); });
    acceptor_ = std::thread([this] { accept_loop(); });
    sender_ = std::thread([this] { send_loop(); });
    return true;
  }

  bool readers_done() const { return active_readers_ == 0; }

  void stop() {
    disconnect();
    if (acceptor_.joinable()) acceptor_.join();
    if (sender_.joinable()) sender_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
  }

 private:
  // The board is gone: no new connections, and every open one is cut.
  void disconnect() {
    if (stopping_.exchange(true)) return;
    if (wake_[1] >= 0) {
      char byte = 0;
      (void)!write(wake_[1], &byte, 1);
    }
    unlink((folder_ + "/PIPE_0x00").c_str());
    unlink((folder_ + "/PIPE_0x01").c_str());
    std::lock_guard lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    in_connection_ready_.notify_all();
  }

  void accept_loop() {
    pollfd fds[3] = {{in_listener_, POLLIN, 0}, {out_listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stopping_) {
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) break;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
        if (i == 0) {
          in_connection_ = fd;  // IN frames go to the newest connection
          in_connection_ready_.notify_all();
        } else {
          ++active_readers_;
          readers_.emplace_back([this, fd] {
            read_loop(fd);
            --active_readers_;
          });
        }
      }
    }
    close(in_listener_);
    close(out_listener_);
  }

  void read_loop(int fd) {
    for (;;) {
      std::uint8_t header[4];
      wait_readable(fd);
      if (!read_all(fd, header, 4)) break;
      std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                             static_cast<std::uint32_t>(header[2]) << 16 |
                             static_cast<std::uint32_t>(header[3]) << 24;
      Frame frame(length);
      if (length > 0 && !read_all(fd, frame.data(), length)) break;
      board_.host_sent(std::move(frame));
    }
  }

  void send_loop() {
    Frame frame;
    while (board_.next_in(frame)) {
      int fd = -1;
      {
        std::unique_lock lock(mutex_);
        in_connection_ready_.wait(lock, [&] { return stopping_ || in_connection_ >= 0; });
        if (stopping_) return;
        fd = in_connection_;
      }
      if (!write_frame(fd, frame)) {
        std::lock_guard lock(mutex_);
        if (in_connection_ == fd) in_connection_ = -1;  // that host end went away
      }
    }
  }

  Board& board_;
  std::string folder_;
  int in_listener_ = -1;
  int out_listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_readers_{0};
  std::mutex mutex_;
  std::condition_variable in_connection_ready_;
  std::vector<int> connections_;
  int in_connection_ = -1;
  std::vector<std::thread> readers_;
  std::thread acceptor_;
  std::thread sender_;
};

SocketBoards::SocketBoards() = default;
SocketBoards::~SocketBoards() { stop(); }

bool SocketBoards::add(Board& board, const std::string& dir) {
  auto adapter = std::make_unique<SocketBoard>(board);
  if (!adapter->start(dir + "/" + board_folder_name(board.index()))) return false;
  boards_.push_back(std::move(adapter));
  return true;
}

bool SocketBoards::readers_done() const {
  for (const auto& board : boards_) {
    if (!board->readers_done()) return false;
  }
  return true;
}

void SocketBoards::stop() {
  for (auto& board : boards_) board->stop();
  boards_.clear();
}

}  // namespace sim
