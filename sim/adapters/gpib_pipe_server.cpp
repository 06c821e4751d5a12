/*
 * Carries the bus's requests and replies over named pipe connections. An acceptor thread takes
 * clients and gives each its own session thread, which runs GpibBus::serve with functions that
 * move exact byte counts. One stop event ends the waits on pipes, while the bus's own stop ends
 * reads that wait for the meter, so stopping needs both. The connection handles stay in a list
 * until the threads are joined.
 */
#include "sim/adapters/gpib_pipe_server.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "sim/adapters/named_pipe_io.h"

namespace sim {

namespace {

// The bus is a byte stream.
HANDLE create_instance(const std::string& name) {
  return create_pipe_instance(name, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE);
}

// Moves exactly `length` bytes, or fails (the client went away or the server stops).
bool read_all(HANDLE connection, HANDLE stop, void* buffer, std::size_t length) {
  PipeIo io;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    DWORD moved = 0;
    // The piece is capped before the cast, so a length beyond DWORD's range is not cut short. A
    // transfer may move less than asked, and the loop carries on with the rest.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, PIPE_BUFFER_SIZE));
    BOOL started = ReadFile(connection, bytes, piece, &moved, io.start());
    if (!io.finish(connection, started, stop, &moved) || moved == 0) return false;
    bytes += moved;
    length -= moved;
  }
  return true;
}

bool write_all(HANDLE connection, HANDLE stop, const void* buffer, std::size_t length) {
  PipeIo io;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (length > 0) {
    DWORD moved = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, PIPE_BUFFER_SIZE));
    BOOL started = WriteFile(connection, bytes, piece, &moved, io.start());
    if (!io.finish(connection, started, stop, &moved) || moved == 0) return false;
    bytes += moved;
    length -= moved;
  }
  return true;
}

}  // namespace

// Only the last folder name counts: C:\sim\bench gives \\.\pipe\bench\gpib, so two folders that
// are both called bench share a name.
std::string gpib_pipe_name(const std::string& dir) {
  return "\\\\.\\pipe\\" + std::filesystem::path(dir).filename().string() + "\\gpib";
}

std::string find_gpib_dll() {
  namespace fs = std::filesystem;
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  // A result as long as the buffer means the path was cut off, so it cannot be used to find the
  // folder.
  if (length == 0 || length >= sizeof program) return {};
  std::error_code error;
  fs::path folder = fs::path(program).parent_path();
  for (const fs::path& candidate : {folder, folder.parent_path()}) {
    if (fs::exists(candidate / "GPIB-32.DLL", error)) return (candidate / "GPIB-32.DLL").string();
  }
  return {};
}

// The event is manual-reset: once set it stays set, so it releases every thread that waits on it,
// and later waits too.
GpibPipeServer::GpibPipeServer(Meter& meter, bool pace)
    : bus_(meter, pace), stop_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

GpibPipeServer::~GpibPipeServer() {
  stop();
  CloseHandle(stop_event_);
}

bool GpibPipeServer::start(const std::string& name) {
  // The first instance exists before start returns, so the bus is there at once.
  HANDLE first = create_instance(name);
  if (first == INVALID_HANDLE_VALUE) return false;
  name_ = name;
  acceptor_ = std::thread([this, first] { accept_loop(first); });
  return true;
}

void GpibPipeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // An empty name means start never succeeded, so there is nothing to end. The flag makes a
    // second call, such as the destructor's after an explicit stop, return at once.
    if (stopping_ || name_.empty()) return;
    stopping_ = true;
  }
  bus_.stop();
  SetEvent(stop_event_);
  // The acceptor goes first because it is what adds sessions; after this join neither list grows,
  // and both can be walked without the mutex.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& session : sessions_) session.join();
  sessions_.clear();
  // Closed only after the sessions have ended, so no thread still uses a handle whose value the
  // system might give out again.
  for (HANDLE connection : connections_) {
    DisconnectNamedPipe(connection);
    CloseHandle(connection);
  }
  connections_.clear();
}

void GpibPipeServer::accept_loop(void* instance) {
  accept_pipe_clients(
      instance, stop_event_, mutex_, [this] { return create_instance(name_); }, [this] { return stopping_; },
      [this](HANDLE connection) {
        connections_.push_back(connection);
        sessions_.emplace_back([this, connection] { serve(connection); });
      });
}

void GpibPipeServer::serve(void* connection) {
  HANDLE stop = stop_event_;
  bus_.serve(
      [connection, stop](void* buffer, std::size_t length) { return read_all(connection, stop, buffer, length); },
      [connection, stop](const void* buffer, std::size_t length) {
        return write_all(connection, stop, buffer, length);
      });
  // A client that closed its end (ibonl 0) frees the instance; stop() closes the handle.
  DisconnectNamedPipe(connection);
}

}  // namespace sim
