// A hostile board for transport tests: it stands between a command and the simulated
// boards, passes the host's OUT frames on untouched and mutates the boards' IN frames,
// chosen by a seeded generator: delayed, split, merged, zero, short, long, a huge count,
// junk frames, a frame that starts and then stalls, and an unplug.
//
//   hostile_board SEED LOG [IDLE] -- COMMAND [ARGS...]
//   hostile_board flood LOG -- COMMAND [ARGS...]
//
// With IDLE (seconds), a board that has passed nothing either way for that long is
// unplugged: a host may wait for a silent instrument without limit (the IO service
// does), and the unplug ends that wait.
// runs inside benchsim's wrapper: the boards of BENCHSOURCE_VIRTUAL_BOARDS are served
// again from a folder of its own, COMMAND runs against those, and LOG receives one line
// per mutation; a line starting with "broken" means that the frame never fully reached
// the host (a stall or an unplug), so the exchange it answered cannot have succeeded.
// With "flood" for the seed, each board passes its first reply and then sends nothing
// but zero-length frames for FLOOD_TIME, as fast as the host takes them, and then stops
// COMMAND; LOG then ends with the CPU time COMMAND used ("cpu N ms"). The exit status is
// COMMAND's.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/frame_socket.h"
#include "platform/settings.h"
#include "sim/adapters/socket_io.h"

namespace {

using Bytes = std::vector<unsigned char>;
using simio::receive_all;
using simio::send_all;

std::atomic<pid_t> command_pid{-1};
std::mutex log_mutex;
FILE* log_file = nullptr;

void note(const std::string& line) {
  std::lock_guard lock(log_mutex);
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

void put_count(Bytes& out, std::uint32_t count) {
  unsigned char header[FRAME_COUNT_SIZE];
  encode_frame_count(count, header);
  out.insert(out.end(), header, header + FRAME_COUNT_SIZE);
}

Bytes framed(const Bytes& payload) {
  Bytes out;
  put_count(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

constexpr auto FLOOD_TIME = std::chrono::seconds(2);

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One board: its two listening sockets in the hostile folder and the connections
// through them to the simulated board.
class HostileBoard {
 public:
  HostileBoard(std::string upstream, std::string folder, std::uint32_t seed, bool flood, int idle_s)
      : upstream_(std::move(upstream)), folder_(std::move(folder)), seed_(seed), flood_(flood), idle_s_(idle_s) {}

  bool start() {
    if (mkdir(folder_.c_str(), 0700) != 0) return false;
    in_listener_ = listen_unix((folder_ + "/PIPE_0x00").c_str());
    out_listener_ = listen_unix((folder_ + "/PIPE_0x01").c_str());
    if (in_listener_ < 0 || out_listener_ < 0) return false;
    accepter_ = std::thread([this] { accept_loop(); });
    return true;
  }

  void stop() {
    unplug();
    if (accepter_.joinable()) accepter_.join();
    std::vector<std::thread> relays;
    {
      std::lock_guard lock(mutex_);
      relays.swap(relays_);
    }
    for (std::thread& relay : relays) relay.join();
    std::lock_guard lock(mutex_);
    for (int fd : fds_) close(fd);
    fds_.clear();
    rmdir(folder_.c_str());
  }

 private:
  // Gone from the host's view: sockets removed, every connection cut.
  void unplug() {
    if (unplugged_.exchange(true)) return;
    unlink((folder_ + "/PIPE_0x00").c_str());
    unlink((folder_ + "/PIPE_0x01").c_str());
    std::lock_guard lock(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    if (in_listener_ >= 0) shutdown(in_listener_, SHUT_RDWR);
    if (out_listener_ >= 0) shutdown(out_listener_, SHUT_RDWR);
  }

  void keep(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
  }

  void start_relay(std::thread relay) {
    std::lock_guard lock(mutex_);
    relays_.push_back(std::move(relay));
  }

  // Pairs a host connection with one to the simulated board's pipe of the same name.
  bool pair(int listener, const char* pipe, int* host, int* board) {
    *host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (*host < 0) return false;
    keep(*host);
    *board = connect_unix((upstream_ + "/" + pipe).c_str());
    if (*board < 0) return false;
    keep(*board);
    return !unplugged_;
  }

  // The host's IN connections waiting to be accepted, taken before anything the host
  // wrote is passed on: the board answers on the newest IN connection it knows.
  void accept_waiting_in() {
    std::lock_guard lock(accept_mutex_);
    pollfd waiting{in_listener_, POLLIN, 0};
    while (!unplugged_ && poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0) {
      int host = -1, board = -1;
      if (!pair(in_listener_, "PIPE_0x00", &host, &board)) return;
      std::uint32_t stream = streams_++;
      start_relay(std::thread([this, host, board, stream] { relay_in(host, board, stream); }));
    }
  }

  void accept_loop() {
    pollfd fds[2] = {{in_listener_, POLLIN, 0}, {out_listener_, POLLIN, 0}};
    while (!unplugged_ && poll(fds, 2, 50) >= 0) {
      if (unplugged_) return;
      if (idle_s_ > 0 && now_ms() - last_activity_ > idle_s_ * 1000L) {
        note("broken idle for " + std::to_string(idle_s_) + " s: unplug");
        return unplug();
      }
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 || (fds[1].revents & (POLLERR | POLLHUP)) != 0) return;
      if ((fds[0].revents & POLLIN) != 0) accept_waiting_in();
      if ((fds[1].revents & POLLIN) != 0) {
        accept_waiting_in();
        int host = -1, board = -1;
        if (!pair(out_listener_, "PIPE_0x01", &host, &board)) continue;
        start_relay(std::thread([this, host, board] { relay_out(host, board); }));
      }
    }
  }

  // OUT bytes pass as they come.
  void relay_out(int host, int board) {
    unsigned char chunk[65536];
    for (;;) {
      ssize_t n = recv(host, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      last_activity_ = now_ms();
      accept_waiting_in();
      if (!send_all(board, chunk, static_cast<std::size_t>(n))) break;
    }
    shutdown(board, SHUT_WR);
  }

  bool next_frame(int board, Bytes& payload) {
    unsigned char header[FRAME_COUNT_SIZE];
    if (!receive_all(board, header, sizeof header)) return false;
    std::uint32_t count = decode_frame_count(header);
    payload.resize(count);
    return count == 0 || receive_all(board, payload.data(), count);
  }

  // Whether a frame is waiting on `board` within `ms`.
  static bool frame_within(int board, int ms) {
    pollfd next{board, POLLIN, 0};
    return poll(&next, 1, ms) > 0 && (next.revents & POLLIN) != 0;
  }

  // A stalled stream: nothing more reaches the host, whose end stays open until it
  // lets go.
  void stall(int host) {
    unsigned char sink[4096];
    while (!unplugged_ && recv(host, sink, sizeof sink, 0) > 0) {
    }
  }

  // Zero-length frames, as fast as the host takes them, until the command is stopped.
  void flood(int host) {
    Bytes zero = framed({});
    auto end = std::chrono::steady_clock::now() + FLOOD_TIME;
    while (!unplugged_ && std::chrono::steady_clock::now() < end) {
      pollfd room{host, POLLOUT, 0};
      if (poll(&room, 1, 10) > 0 && !send_all(host, zero.data(), zero.size())) return;
    }
    note("broken flood over: the command is stopped");
    kill(command_pid.load(), SIGKILL);
  }

  void relay_in(int host, int board, std::uint32_t stream) {
    Bytes payload;
    if (flood_) {
      if (!next_frame(board, payload)) return;
      Bytes first = framed(payload);
      if (send_all(host, first.data(), first.size())) flood(host);
      return;
    }
    std::mt19937 rng(seed_ * 7919u + stream);
    // How often this stream's frames are mutated: some streams are mostly healthy.
    static const unsigned rates[] = {20, 50, 90};
    unsigned rate = rates[rng() % 3];
    for (std::uint32_t frame = 0; !unplugged_ && next_frame(board, payload); ++frame) {
      last_activity_ = now_ms();
      std::string where = "stream " + std::to_string(stream) + " frame " + std::to_string(frame) + ": ";
      Bytes out = framed(payload);
      if (rng() % 100 >= rate) {
        if (!send_all(host, out.data(), out.size())) return;
        continue;
      }
      switch (rng() % 11) {
        case 0: {  // the count and part of the bytes, then nothing
          std::size_t part = payload.empty() ? 2 : 4 + rng() % payload.size();
          note("broken " + where + "stall after " + std::to_string(part) + " of " + std::to_string(out.size()));
          send_all(host, out.data(), part);
          return stall(host);
        }
        case 1: {  // only the start of the count
          std::size_t part = 1 + rng() % 3;
          note("broken " + where + "stall after " + std::to_string(part) + " count bytes");
          send_all(host, out.data(), part);
          return stall(host);
        }
        case 2:
          note("broken " + where + "unplug");
          return unplug();
        case 3:
          note(where + "zero");
          out = framed({});
          break;
        case 4: {
          std::size_t keep = payload.empty() ? 0 : rng() % payload.size();
          note(where + "short " + std::to_string(keep));
          out = framed(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(keep)));
          break;
        }
        case 5: {
          Bytes longer = payload;
          longer.resize(payload.size() + 1 + rng() % 600, static_cast<unsigned char>(rng()));
          note(where + "long " + std::to_string(longer.size()));
          out = framed(longer);
          break;
        }
        case 6: {  // a count far beyond what follows
          static const std::uint32_t huge[] = {0xFFFFFFFFu, 0x80000000u, 64u * 1024 * 1024 + 1};
          std::uint32_t count = huge[rng() % 3];
          note(where + "huge count " + std::to_string(count));
          out.clear();
          put_count(out, count);
          out.insert(out.end(), payload.begin(), payload.end());
          break;
        }
        case 7: {  // a junk frame first
          Bytes junk(rng() % 40);
          for (unsigned char& b : junk) b = static_cast<unsigned char>(rng());
          note(where + "junk " + std::to_string(junk.size()));
          Bytes first = framed(junk);
          out.insert(out.begin(), first.begin(), first.end());
          break;
        }
        case 8: {  // in pieces, with pauses between them
          note(where + "split");
          std::size_t at = 0;
          while (at < out.size()) {
            std::size_t piece = std::min<std::size_t>(out.size() - at, 1 + rng() % 64);
            if (!send_all(host, out.data() + at, piece)) return;
            at += piece;
            sleep_ms(rng() % 20);
          }
          continue;
        }
        case 9: {  // sent together with the next frame, when one comes soon
          note(where + "merged");
          if (frame_within(board, 30) && next_frame(board, payload)) {
            Bytes second = framed(payload);
            out.insert(out.end(), second.begin(), second.end());
            ++frame;
          }
          break;
        }
        default:
          note(where + "delayed");
          sleep_ms(rng() % 400);
          break;
      }
      if (!send_all(host, out.data(), out.size())) return;
    }
  }

  std::string upstream_;
  std::string folder_;
  std::uint32_t seed_;
  bool flood_;
  int idle_s_;
  std::atomic<std::int64_t> last_activity_{now_ms()};
  int in_listener_ = -1;
  int out_listener_ = -1;
  std::atomic<bool> unplugged_{false};
  std::atomic<std::uint32_t> streams_{0};
  std::mutex mutex_;
  std::mutex accept_mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> relays_;
  std::thread accepter_;
};

bool is_socket(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The simulated boards' folders (those holding both pipes), in byte order of their names.
std::vector<std::string> board_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      std::string board = dir + "/" + entry->d_name;
      if (entry->d_name[0] != '.' && is_socket(board + "/PIPE_0x00") && is_socket(board + "/PIPE_0x01")) {
        names.push_back(entry->d_name);
      }
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int run(char** command) {
  pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  command_pid = child;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  int dashes = argc > 3 && std::strcmp(argv[3], "--") == 0 ? 3 : 4;
  if (argc < dashes + 2 || std::strcmp(argv[dashes], "--") != 0) {
    std::fprintf(stderr, "usage: hostile_board SEED LOG [IDLE] -- COMMAND [ARGS...]\n");
    return 2;
  }
  int idle_s = dashes == 4 ? std::atoi(argv[3]) : 0;
  signal(SIGPIPE, SIG_IGN);
  bool flood = std::strcmp(argv[1], "flood") == 0;
  auto seed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  log_file = std::fopen(argv[2], "w");
  const char* boards = std::getenv(VIRTUAL_BOARDS_VARIABLE);
  char folder_template[] = "/tmp/hostile.XXXXXX";
  if (log_file == nullptr || boards == nullptr || mkdtemp(folder_template) == nullptr) {
    std::fprintf(stderr, "hostile_board: needs a log file and %s\n", VIRTUAL_BOARDS_VARIABLE);
    return 2;
  }
  std::string folder = folder_template;
  std::vector<std::unique_ptr<HostileBoard>> hostile;
  std::uint32_t index = 0;
  for (const std::string& name : board_names(boards)) {
    auto board = std::make_unique<HostileBoard>(std::string(boards) + "/" + name, folder + "/" + name, seed + index++, flood, idle_s);
    if (!board->start()) {
      std::fprintf(stderr, "hostile_board: cannot serve %s\n", name.c_str());
      return 2;
    }
    hostile.push_back(std::move(board));
  }
  setenv(VIRTUAL_BOARDS_VARIABLE, folder.c_str(), 1);
  int status = run(argv + dashes + 1);
  for (auto& board : hostile) board->stop();
  rusage used{};
  getrusage(RUSAGE_CHILDREN, &used);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000; };
  note("cpu " + std::to_string(ms(used.ru_utime) + ms(used.ru_stime)) + " ms");
  rmdir(folder.c_str());
  std::fclose(log_file);
  return status;
}
