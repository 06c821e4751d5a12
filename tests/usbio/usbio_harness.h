// Shared by the IO service suites: the host serves a simulated board whose firmware
// runs a script of the test's on USBIO_START, through the virtual-board sockets.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "link/usb_link.h"
#include "sim/adapters/socket_io.h"
#include "sim/core/host_io.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/sim_fixture.h"
#include "usbio/io_service.h"

namespace usbiotest {

using Program = std::function<void(sim::HostLink&)>;

// A new empty folder under the temporary folder, which these suites make the IO root
// so that the instrument may write there.
inline std::string fresh_folder(const std::string& name) {
  setenv("BENCHSOURCE_IO_ROOT", std::filesystem::temp_directory_path().c_str(), 1);
  static int counter = 0;
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("usbio." + std::to_string(getpid()) + "." + name + "." + std::to_string(counter++));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path.string();
}

using testsupport::read_file;

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// How many descriptors of this process are open on files under `folder`.
inline int files_open_under(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    count += !error && target.rfind(folder + "/", 0) == 0;
  }
  return count;
}

// What the console reads from now on.
inline void set_console_input(const std::string& text) {
  static int counter = 0;
  std::string path = std::filesystem::temp_directory_path() /
                     ("usbio.stdin." + std::to_string(getpid()) + "." + std::to_string(counter++));
  write_file(path, text);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  std::filesystem::remove(path);  // stays readable while open
}

inline std::string block_hex(std::uint32_t command, std::uint32_t param, std::uint32_t length) {
  char text[25];
  std::uint32_t words[3] = {command, param, length};
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 4; ++b) std::snprintf(text + 8 * w + 2 * b, 3, "%02x", (words[w] >> (8 * b)) & 0xFF);
  }
  return text;
}

// Only the transfers of a simulator log, in order (events left out).
inline std::string transfers(const std::string& log) {
  std::istringstream in(log);
  std::string result;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("B0 OUT ", 0) == 0 || line.rfind("B0 IN ", 0) == 0) result += line + "\n";
  }
  return result;
}

inline bool send_start_block() {
  UsbCommandBlock usbcb = {USBIO_START, 0, 0};
  std::uint32_t moved = 0;
  return pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) != 0;
}

// Stands in the host's write pipe between the host and the board: forwards the host's
// frames, and cuts the host's connection as frame number `cut_at` (from 0) arrives,
// before passing it on, so every host write after that fails as on a board that is
// gone. A negative `cut_at` cuts before the first frame.
class CutWritePipe {
 public:
  CutWritePipe(const std::string& board_folder, int cut_at) : board_folder_(board_folder), cut_at_(cut_at) {
    folder_ = fresh_folder("cut");
    listener_ = listen_at(folder_ + "/PIPE_0x01");
  }
  ~CutWritePipe() {
    if (host_ >= 0) shutdown(host_, SHUT_RDWR);
    if (forwarder_.joinable()) forwarder_.join();
    for (int fd : {listener_, host_, board_}) {
      if (fd >= 0) close(fd);
    }
    std::filesystem::remove_all(folder_);
  }

  // The host's new write pipe.
  PlatHandle open_for_host() {
    PlatHandle pipe = plat_pipe_open((folder_ + "/PIPE_0x01").c_str(), false);
    host_ = accept(listener_, nullptr, nullptr);
    board_ = connect_to(board_folder_ + "/PIPE_0x01");
    if (cut_at_ < 0) shutdown(host_, SHUT_RDWR);
    else forwarder_ = std::thread([this] { forward(); });
    return pipe;
  }

 private:
  static int listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 1);
    return fd;
  }
  static int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }
  static bool take(int fd, void* buffer, std::size_t length) { return simio::receive_all(fd, buffer, length); }
  void forward() {
    for (int index = 0;; ++index) {
      unsigned char header[4];
      if (!take(host_, header, 4)) return;
      std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
      std::string frame(length, '\0');
      if (!take(host_, frame.data(), length)) return;
      if (index == cut_at_) shutdown(host_, SHUT_RDWR);
      (void)!send(board_, header, 4, MSG_NOSIGNAL);
      (void)!send(board_, frame.data(), length, MSG_NOSIGNAL);
      if (index == cut_at_) return;
    }
  }

  std::string board_folder_;
  int cut_at_;
  std::string folder_;
  int listener_ = -1;
  int host_ = -1;
  int board_ = -1;
  std::thread forwarder_;
};

// One simulated board, opened by the host as `-u` opens it (blocking) or as the
// library does (overlapped).
class ServiceBench {
 public:
  explicit ServiceBench(const std::string& options = "", bool overlapped = false) : bench_(options) {
    device_count = count_boards(INTERFACE_GUID);
    device_number = 0;
    EXPECT_EQ(open_board(overlapped), 1);
    set_console_input("");
  }
  ~ServiceBench() {
    bench_.simulator().stop();
    plat_pipe_close(read_pipe);
    plat_pipe_close(write_pipe);
    read_pipe = write_pipe = 0;
  }

  testsupport::SimBench& bench() { return bench_; }
  sim::Board& board() { return bench_.board(0); }
  std::string board_folder() { return bench_.dir() + "/board00"; }

  // Routes the host's writes through `cut`.
  void cut_writes(CutWritePipe& cut) {
    plat_pipe_close(write_pipe);
    write_pipe = cut.open_for_host();
  }

  // Serves the board while it runs `program`; returns what the host printed. With
  // `send_start` false the test sends USBIO_START itself and the host serves as after
  // an instrument command. Waits for the program to finish.
  std::string serve(const Program& program, bool send_start = true) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    board().set_usbio_program([&](sim::HostLink& link) {
      program(link);
      done.set_value();
    });
    testsupport::StdoutCapture capture;
    if (!send_start) {
      EXPECT_TRUE(send_start_block());
    }
    EXPECT_EQ(io_service(send_start), 0u);
    std::string output = capture.finish();
    board().set_usbio_program(nullptr);  // the running program keeps its own copy
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the board's program did not finish";
      bench_.simulator().stop();  // ends it
    }
    return output;
  }

  // The transfers the simulator logged so far.
  std::string transfers() { return usbiotest::transfers(bench_.log()); }

 private:
  testsupport::SimBench bench_;
};

inline const std::string START_LINE = "\n< HOST > Start servicing USBIO\n\n";
inline const std::string START_BLOCK = "B0 OUT 12 " + block_hex(USBIO_START, 0, 0) + "\n";

// The open-information block of a name and mode word.
inline std::string open_block(std::uint32_t mode, const std::string& name, bool terminated = true) {
  std::string block(4, '\0');
  for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(mode >> (8 * i));
  block += name;
  if (terminated) block += '\0';
  return block;
}

inline void send_text(sim::HostLink& link, const std::string& bytes) { link.send(bytes.data(), bytes.size(), false); }

}  // namespace usbiotest
