#include "sim/adapters/named_pipe_boards.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/adapters/named_pipe_io.h"

namespace sim {

namespace {

// A board's pipes keep each transfer's bounds. An IN transfer stays with the board until
// a host read takes it, as on the bus: with no room in the pipe, a write completes once
// it has been read, so a host end reading bytes rather than messages (a device path
// opened as a driver's file) still gets one transfer per read.
HANDLE create_instance(const std::string& name) {
  return create_pipe_instance(name, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 0);
}

}  // namespace

std::string named_pipe_device_path(const std::string& dir, int index) {
  char board[32];
  std::snprintf(board, sizeof board, "board%02d", index);
  return "\\\\.\\pipe\\" + std::filesystem::path(dir).filename().string() + "\\" + board;
}

// One board's two named pipes and their connections.
class NamedPipeBoard {
 public:
  explicit NamedPipeBoard(Board& board) : board_(board), stop_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~NamedPipeBoard() {
    stop();
    CloseHandle(stop_event_);
  }

  bool start(const std::string& device_path) {
    in_name_ = device_path + "\\PIPE_0x00";
    out_name_ = device_path + "\\PIPE_0x01";
    // The first instances exist before start returns, so the board is present at once.
    HANDLE in_first = create_instance(in_name_);
    HANDLE out_first = create_instance(out_name_);
    if (in_first == INVALID_HANDLE_VALUE || out_first == INVALID_HANDLE_VALUE) {
      if (in_first != INVALID_HANDLE_VALUE) CloseHandle(in_first);
      if (out_first != INVALID_HANDLE_VALUE) CloseHandle(out_first);
      return false;
    }
    board_.on_unplug([this] { disconnect(); });
    in_acceptor_ = std::thread([this, in_first] { accept_loop(in_name_, in_first, true); });
    out_acceptor_ = std::thread([this, out_first] { accept_loop(out_name_, out_first, false); });
    sender_ = std::thread([this] { send_loop(); });
    return true;
  }

  bool readers_done() const { return active_readers_ == 0; }

  void stop() {
    disconnect();
    if (in_acceptor_.joinable()) in_acceptor_.join();
    if (out_acceptor_.joinable()) out_acceptor_.join();
    if (sender_.joinable()) sender_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
    for (HANDLE connection : connections_) CloseHandle(connection);
    connections_.clear();
  }

 private:
  // The board is gone: no new connections, and every open one is cut.
  void disconnect() {
    if (stopping_.exchange(true)) return;
    SetEvent(stop_event_);
    std::lock_guard lock(mutex_);
    for (HANDLE connection : connections_) DisconnectNamedPipe(connection);
    in_connection_ready_.notify_all();
  }

  void accept_loop(const std::string& name, HANDLE instance, bool is_in) {
    accept_pipe_clients(
        instance, stop_event_, mutex_, [&] { return create_instance(name); }, [this] { return stopping_.load(); },
        [&](HANDLE connection) {
          connections_.push_back(connection);
          if (is_in) {
            in_connection_ = connection;  // IN transfers go to the newest connection
            in_connection_ready_.notify_all();
          } else {
            ++active_readers_;
            readers_.emplace_back([this, connection] {
              read_loop(connection);
              --active_readers_;
            });
          }
        });
  }

  // Each message is one OUT transfer; a message longer than the buffer arrives in parts.
  void read_loop(HANDLE connection) {
    PipeIo io;
    Frame buffer(PIPE_BUFFER_SIZE);
    Frame frame;
    for (;;) {
      DWORD moved = 0;
      bool more = false;
      BOOL started = ReadFile(connection, buffer.data(), static_cast<DWORD>(buffer.size()), &moved, io.start());
      if (!io.finish(connection, started, stop_event_, &moved, &more)) break;
      frame.insert(frame.end(), buffer.begin(), buffer.begin() + moved);
      if (more) continue;
      board_.host_sent(std::move(frame));
      frame.clear();
    }
  }

  // An IN transfer waits, as in the device's FIFO, until a host end takes it: one that
  // the host closed its pipe on before reading goes to the host's next connection.
  void send_loop() {
    PipeIo io;
    Frame frame;
    while (board_.next_in(frame)) {
      for (;;) {
        HANDLE connection = nullptr;
        {
          std::unique_lock lock(mutex_);
          in_connection_ready_.wait(lock, [&] { return stopping_ || in_connection_ != nullptr; });
          if (stopping_) return;
          connection = in_connection_;
        }
        DWORD moved = 0;
        BOOL started = WriteFile(connection, frame.data(), static_cast<DWORD>(frame.size()), &moved, io.start());
        if (io.finish(connection, started, stop_event_, &moved)) break;
        if (stopping_) return;
        std::lock_guard lock(mutex_);
        if (in_connection_ == connection) in_connection_ = nullptr;  // that host end went away
      }
    }
  }

  Board& board_;
  HANDLE stop_event_;
  std::string in_name_;
  std::string out_name_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_readers_{0};
  std::mutex mutex_;
  std::condition_variable in_connection_ready_;
  std::vector<HANDLE> connections_;
  HANDLE in_connection_ = nullptr;
  std::vector<std::thread> readers_;
  std::thread in_acceptor_;
  std::thread out_acceptor_;
  std::thread sender_;
};

NamedPipeBoards::NamedPipeBoards() = default;
NamedPipeBoards::~NamedPipeBoards() { stop(); }

bool NamedPipeBoards::add(Board& board, const std::string& dir) {
  auto adapter = std::make_unique<NamedPipeBoard>(board);
  std::string path = named_pipe_device_path(dir, board.index());
  if (!adapter->start(path)) return false;
  boards_.push_back(std::move(adapter));
  paths_.push_back(path);
  return true;
}

bool NamedPipeBoards::readers_done() const {
  for (const auto& board : boards_) {
    if (!board->readers_done()) return false;
  }
  return true;
}

void NamedPipeBoards::stop() {
  for (auto& board : boards_) board->stop();
  boards_.clear();
  paths_.clear();
}

std::string NamedPipeBoards::device_paths() const {
  std::string list;
  for (const std::string& path : paths_) list += (list.empty() ? "" : ";") + path;
  return list;
}

}  // namespace sim
