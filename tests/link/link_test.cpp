// The device link against simulated boards through the virtual-board sockets: the link
// conformance cases, and what only the sockets have; and the cases that need no boards
// over the null back end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "conformance/link_conformance.h"
#include "link/usb_link.h"
#include "platform/board_backend.h"
#include "platform/settings.h"
#include "support/capture.h"
#include "support/link_pipes.h"
#include "support/sim_fixture.h"

using conformance::LinkConformance;
using testsupport::close_pipes;
using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

class SocketBoards : public conformance::LinkBoards {
 public:
  explicit SocketBoards(const std::string& options) : bench_(options) {}
  std::string log() const override { return bench_.log(); }

 private:
  SimBench bench_;
};

// The variable names a folder without boards in it.
class NoSocketBoards : public conformance::LinkBoards {
 public:
  NoSocketBoards() {
    std::string folder = ::testing::TempDir() + "/noboards";
    setenv(VIRTUAL_BOARDS_VARIABLE, folder.c_str(), 1);
  }
  ~NoSocketBoards() override { unsetenv(VIRTUAL_BOARDS_VARIABLE); }
  std::string log() const override { return {}; }
};

class SocketBackEnd : public conformance::LinkBackEnd {
 public:
  const char* name() const override { return "sockets"; }
  std::unique_ptr<conformance::LinkBoards> start(const std::string& options) override {
    return std::make_unique<SocketBoards>(options);
  }
  std::unique_ptr<conformance::LinkBoards> start_without_boards() override {
    return std::make_unique<NoSocketBoards>();
  }
};

SocketBackEnd sockets;
INSTANTIATE_TEST_SUITE_P(Sockets, LinkConformance, ::testing::Values(&sockets));

// The null back end in front of the platform's for as long as the object lives.
class NullInFront : public conformance::LinkBoards {
 public:
  NullInFront() { put_board_backend_in_front(&null_board_backend); }
  ~NullInFront() override { put_board_backend_in_front(nullptr); }
  std::string log() const override { return {}; }
};

class NullBackEnd : public conformance::LinkBackEnd {
 public:
  const char* name() const override { return null_board_backend.name; }
  // Not reached: the cases that ask for boards are skipped.
  std::unique_ptr<conformance::LinkBoards> start(const std::string&) override {
    return std::make_unique<NullInFront>();
  }
  std::unique_ptr<conformance::LinkBoards> start_without_boards() override {
    return std::make_unique<NullInFront>();
  }
  const char* gives_no_boards() const override { return "the null back end lists none"; }
};

NullBackEnd null_boards;
INSTANTIATE_TEST_SUITE_P(Null, LinkConformance, ::testing::Values(&null_boards));

class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override { close_pipes(); }
};

TEST_F(LinkTest, FailedReadPipeOpenLeavesWritePipeOpen) {
  SimBench bench;
  // Leave a socket file at the read pipe's place that nobody listens on.
  std::string read_path = bench.dir() + "/board00/PIPE_0x00";
  unlink(read_path.c_str());
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, read_path.c_str());
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(dead);
  device_count = count_boards(INTERFACE_GUID);
  ASSERT_EQ(device_count, 1);
  device_number = 0;
  StdoutCapture capture;
  EXPECT_EQ(open_board(true), 0);
  EXPECT_EQ(capture.finish(), "Error opening driver\n");
  EXPECT_TRUE(plat_handle_is_open(write_pipe));
  EXPECT_EQ(read_pipe, PLAT_INVALID_HANDLE);
}

// A back end in front takes the listing and its own names; the others' pipes still open
// behind it.
TEST_F(LinkTest, NullBackEndInFrontTakesOnlyItsOwnNames) {
  SimBench bench;
  ASSERT_EQ(count_boards(INTERFACE_GUID), 1);
  NullInFront null;
  EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
  std::string null_pipe = std::string("null:0") + PLAT_PIPE_SEPARATOR + "PIPE_0x01";
  EXPECT_EQ(plat_pipe_open(null_pipe.c_str(), true), PLAT_INVALID_HANDLE);
  std::string board = bench.dir() + "/board00/PIPE_0x01";
  PlatHandle pipe = plat_pipe_open(board.c_str(), true);
  EXPECT_TRUE(plat_handle_is_open(pipe));
  plat_pipe_close(pipe);
}

}  // namespace
