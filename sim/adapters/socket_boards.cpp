#include "sim/adapters/socket_boards.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/posix/frame_socket.h"
#include "sim/adapters/socket_io.h"

namespace sim {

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
    sender_ = std::thread([this] { send_loop(); });
    board_.set_in_sink([this](const Frame& frame) { return send_now(frame); });
    board_.set_out_source({[this](Frame& frame) { return next_out(frame); }, [this] { disconnect(); }});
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
    board_.set_out_source({});
    board_.set_in_sink({});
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

  // The next frame from the host connections on the OUT pipe, read in the firmware's
  // own thread when it asks for one; false once the board stops. A host that opens the
  // board again has written everything on its older connections first, so the oldest
  // connection with data is always read first and transfers keep the host's order.
  bool next_out(Frame& frame) {
    while (!stopping_) {
      // Bytes already received come first: a newer connection had them only once the
      // older ones had nothing more.
      std::size_t ready = 0;
      while (ready < open_.size() && !open_[ready].holds_bytes()) ++ready;
      if (ready == open_.size()) {
        polls_.assign({{wake_[0], POLLIN, 0}, {out_listener_, POLLIN, 0}});
        for (const simio::BufferedReceiver& connection : open_) polls_.push_back({connection.fd(), POLLIN, 0});
        if (poll(polls_.data(), polls_.size(), -1) < 0) continue;
        if (polls_[0].revents != 0) break;
        ready = 0;
        while (ready < open_.size() && polls_[ready + 2].revents == 0) ++ready;
      }
      if (ready < open_.size()) {
        if (read_frame(open_[ready], frame)) return true;
        forget_connection(open_[ready].fd());
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(ready));
        --open_out_connections_;
        continue;
      }
      if ((polls_[1].revents & POLLIN) == 0) continue;
      int fd = accept4(out_listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      open_.emplace_back(fd, OUT_BUFFER_SIZE);
      ++open_out_connections_;
    }
    return false;
  }

  // One whole frame from `connection`; false at the end of the connection.
  static bool read_frame(simio::BufferedReceiver& connection, Frame& frame) {
    unsigned char header[FRAME_COUNT_SIZE];
    if (!connection.receive(header, sizeof header)) return false;
    std::uint32_t length = decode_frame_count(header);
    frame.resize(length);
    return length == 0 || connection.receive(frame.data(), length);
  }

  // IN frames go to the newest host connection. A host opens its read pipe before it
  // sends the command being answered, so connections still waiting to be accepted are
  // taken first: the answer must not go to a connection the host has left behind.
  //
  // The firmware sends a frame itself when nothing is waiting before it and the socket
  // has room (true); otherwise the frame goes to send_loop's thread, which also sends
  // the rest of one the socket took only part of. Whichever thread sends, `queued_`
  // keeps them in order: the firmware sends only while the other thread has nothing.
  bool send_now(const Frame& frame) {
    std::lock_guard lock(send_mutex_);
    if (stopping_) return true;  // an unplugged board answers nobody
    if (queued_ == 0) {
      accept_in_connections(false);
      if (in_connection_ >= 0) {
        int fd = in_connection_;
        std::size_t sent = 0;
        int error = send_frame(fd, frame.data(), static_cast<std::uint32_t>(frame.size()), MSG_DONTWAIT, &sent);
        if (error == 0) return true;
        if (error != EAGAIN && error != EWOULDBLOCK) {
          lose_in_connection(fd);
          return true;
        }
        resume_fd_ = fd;
        resume_sent_ = sent;
      }
    }
    ++queued_;
    return false;
  }

  void send_loop() {
    Frame frame;
    while (board_.next_in(frame)) {
      int fd = -1;
      std::size_t sent = 0;
      {
        std::lock_guard lock(send_mutex_);
        std::swap(fd, resume_fd_);
        sent = resume_sent_;
      }
      if (fd < 0) {
        accept_in_connections(false);
        if (in_connection_ < 0) accept_in_connections(true);
        if (stopping_ || in_connection_ < 0) return;
        fd = in_connection_;
      }
      if (send_frame(fd, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, &sent) != 0) {
        lose_in_connection(fd);
      }
      std::lock_guard lock(send_mutex_);
      --queued_;
    }
  }

  void lose_in_connection(int fd) {
    std::lock_guard lock(mutex_);
    if (in_connection_ == fd) in_connection_ = -1;  // that host end went away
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
  // A frame of the largest packet the host sends, with its count, in one receive.
  static constexpr std::size_t OUT_BUFFER_SIZE = 65536 + FRAME_COUNT_SIZE;
  // OUT connections, in the order they were accepted (firmware thread)
  std::vector<simio::BufferedReceiver> open_;
  std::vector<pollfd> polls_;
  std::thread sender_;
  std::mutex send_mutex_;
  int queued_ = 0;         // IN frames left to send_loop and not yet sent
  int resume_fd_ = -1;     // where the first of them went in part
  std::size_t resume_sent_ = 0;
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
