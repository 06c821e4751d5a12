#include "sim/adapters/socket_boards.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/posix/frame_socket.h"
#include "sim/adapters/socket_io.h"

namespace sim {

namespace {

// How long the OUT pump watches quiet connections before it sleeps in poll: a host
// doing back-to-back transfers then finds it awake, without paying for a wake-up.
constexpr auto WATCH_TIME = std::chrono::microseconds(100);

int poll_watching(std::vector<pollfd>& polls) {
  auto deadline = std::chrono::steady_clock::now() + WATCH_TIME;
  for (unsigned spins = 1;; ++spins) {
    int n = poll(polls.data(), polls.size(), 0);
    if (n != 0) return n;
    if ((spins & 15) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return poll(polls.data(), polls.size(), -1);
      std::this_thread::yield();  // a thread waiting for a core goes first
    }
  }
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
    in_listener_ = listen_unix((folder + "/PIPE_0x00").c_str());
    out_listener_ = listen_unix((folder + "/PIPE_0x01").c_str());
    if (in_listener_ < 0 || out_listener_ < 0 || ::pipe(wake_) != 0) return false;
    board_.on_unplug([this] { disconnect(); });
    out_pump_ = std::thread([this] { out_pump(); });
    sender_ = std::thread([this] { send_loop(); });
    return true;
  }

  // True once every host connection on the OUT pipe has been read to its end.
  bool readers_done() const {
    if (stopping_) return true;  // an unplugged board reads nothing more
    if (open_out_connections_ != 0) return false;
    pollfd pending{out_listener_, POLLIN, 0};
    return poll(&pending, 1, 0) <= 0;
  }

  void stop() {
    disconnect();
    if (out_pump_.joinable()) out_pump_.join();
    if (sender_.joinable()) sender_.join();
    if (out_listener_ >= 0) close(out_listener_);
    if (in_listener_ >= 0) close(in_listener_);
    out_listener_ = in_listener_ = -1;
    std::lock_guard lock(mutex_);
    for (int fd : connections_) close(fd);
    connections_.clear();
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
    // Connections still waiting to be accepted are cut too: the host may already be
    // waiting on one of them.
    for (int listener : {in_listener_, out_listener_}) {
      pollfd pending{listener, POLLIN, 0};
      while (poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections_.push_back(fd);
      }
    }
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }

  void forget_connection(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
    if (in_connection_ == fd) in_connection_ = -1;
    close(fd);
  }

  // Takes the host connections waiting on the IN pipe; with `wait`, blocks until there
  // is one (or the board stops).
  void accept_in_connections(bool wait) {
    pollfd fds[2] = {{in_listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stopping_ && poll(fds, 2, wait ? -1 : 0) > 0) {
      if (fds[1].revents != 0 || (fds[0].revents & POLLIN) == 0) return;
      int fd = accept4(in_listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      in_connection_ = fd;
      wait = false;
    }
  }

  // Host connections on the OUT pipe, all served by one thread. A host that opens the
  // board again has written everything on its older connections first, so the oldest
  // connection with data is always read first and transfers keep the host's order.
  void out_pump() {
    std::vector<int> open;  // in the order they were accepted
    std::vector<pollfd> polls;
    while (!stopping_) {
      polls.assign({{wake_[0], POLLIN, 0}, {out_listener_, POLLIN, 0}});
      for (int fd : open) polls.push_back({fd, POLLIN, 0});
      if (poll_watching(polls) < 0) continue;
      if (polls[0].revents != 0) break;
      bool served = false;
      for (std::size_t i = 0; i < open.size() && !served; ++i) {
        if (polls[i + 2].revents == 0) continue;
        served = true;
        if (!read_frame(open[i])) {
          forget_connection(open[i]);
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
          --open_out_connections_;
        }
      }
      if (served || (polls[1].revents & POLLIN) == 0) continue;
      int fd = accept4(out_listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      open.push_back(fd);
      ++open_out_connections_;
    }
  }

  // One whole frame from `fd` to the board; false at the end of the connection.
  bool read_frame(int fd) {
    unsigned char header[FRAME_COUNT_SIZE];
    if (!simio::receive_all(fd, header, sizeof header)) return false;
    std::uint32_t length = decode_frame_count(header);
    Frame frame(length);
    if (length > 0 && !simio::receive_all(fd, frame.data(), length)) return false;
    board_.host_sent(std::move(frame));
    return true;
  }

  // IN frames go to the newest host connection. A host opens its read pipe before it
  // sends the command being answered, so connections still waiting to be accepted are
  // taken first: the answer must not go to a connection the host has left behind.
  void send_loop() {
    Frame frame;
    while (board_.next_in(frame)) {
      accept_in_connections(false);
      if (in_connection_ < 0) accept_in_connections(true);
      if (stopping_ || in_connection_ < 0) return;
      int fd = in_connection_;
      if (!send_whole_frame(fd, frame.data(), static_cast<std::uint32_t>(frame.size()))) {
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
  std::atomic<int> open_out_connections_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  int in_connection_ = -1;
  std::thread out_pump_;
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
