// Shared by the library's suites: the transfer lines a test expects in the simulator's
// log, a round trip that makes sure the board has logged everything sent before, and
// fixtures that open the instrument for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "link/usb_link.h"
#include "source/bench_source.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

namespace sourcetest {

inline std::string hex(const void* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// One transfer line of the log.
inline std::string line(int board, const char* direction, const void* data, std::size_t length) {
  return "B" + std::to_string(board) + " " + direction + " " + std::to_string(length) + " " + hex(data, length) +
         "\n";
}

inline std::string words(int board, const char* direction, std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint32_t> list(values);
  return line(board, direction, list.data(), list.size() * 4);
}

// A command block from the host.
inline std::string block(std::uint32_t command, std::uint32_t param, std::uint32_t length, int board = 0) {
  return words(board, "OUT", {command, param, length});
}

// An instrument command through the channel: its block and its parameter block.
inline std::string command(std::uint32_t code, const void* data, std::size_t length, int board = 0) {
  std::string text = block(21, code, static_cast<std::uint32_t>(length), board);
  if (length > 0) text += line(board, "OUT", data, length);
  return text;
}

inline std::string word_command(std::uint32_t code, std::uint32_t value, int board = 0) {
  return command(code, &value, 4, board);
}

// The 16-byte voltage block: reserved, range, volts.
inline std::string vout(std::uint32_t code, std::int32_t range, double volts, int board = 0) {
  std::uint8_t data[16] = {};
  std::memcpy(data + 4, &range, 4);
  std::memcpy(data + 8, &volts, 8);
  return command(code, data, sizeof data, board);
}

// Only the transfer lines of a log (events left out).
inline std::string transfers(const std::string& log) {
  std::istringstream in(log);
  std::string result;
  for (std::string text; std::getline(in, text);) {
    if (text.find(" OUT ") != std::string::npos || text.find(" IN ") != std::string::npos) result += text + "\n";
  }
  return result;
}

// The transfer lines logged since `mark` characters of the log. A firmware query round
// trip first makes sure the board has taken everything sent before it; its own two
// lines are left out. Needs the open pipes of a live board.
inline std::string transfers_since(const testsupport::SimBench& bench, std::size_t mark, int board = 0) {
  UsbCommandBlock usbcb = {2, 1, 0};
  std::uint32_t moved = 0;
  bool synced = plat_handle_is_open(write_pipe) && pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) != 0 &&
                pipe_read(read_pipe, &usbcb, sizeof usbcb, &moved) != 0;
  std::string log = bench.log();
  if (synced) {
    std::string sync = block(2, 1, 0, board);
    std::size_t at = log.rfind(sync);
    if (at != std::string::npos && at >= mark) log.resize(at);
  }
  return transfers(log.substr(std::min(mark, log.size())));
}

// A simulated bench (benchsim's `options`) whose instrument 0 is opened before each
// test and closed after it, both quietly.
class OpenedSourceTest : public ::testing::Test {
 protected:
  explicit OpenedSourceTest(const std::string& options = "") : bench_(options) {}
  void SetUp() override {
    testsupport::StdoutCapture quiet;
    ASSERT_EQ(bench_src_init(0), 0u);
  }
  void TearDown() override {
    testsupport::StdoutCapture quiet;
    bench_src_close();
  }
  testsupport::SimBench bench_;
};

// The same, and sent() gives the transfer lines of the test itself: those after the
// opening's.
class SentSinceOpenTest : public OpenedSourceTest {
 protected:
  explicit SentSinceOpenTest(const std::string& options = "") : OpenedSourceTest(options) {}
  void SetUp() override {
    OpenedSourceTest::SetUp();
    if (HasFatalFailure()) return;
    transfers_since(bench_, 0);
    mark_ = bench_.log().size();
  }
  std::string sent() { return transfers_since(bench_, mark_); }
  std::size_t mark_ = 0;
};

}  // namespace sourcetest

#include <sys/socket.h>
#include <sys/un.h>

namespace sourcetest {

// How many of this process's connections lead to a virtual board's sockets whose path
// contains `fragment` (for example "board00/"): the host ends of its open pipes.
inline int host_connections(const std::string& fragment) {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX) continue;
    if (std::string(peer.sun_path).find(fragment) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace sourcetest
