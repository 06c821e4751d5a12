// The device link against simulated boards through the virtual-board sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/usb_link.h"
#include "support/capture.h"
#include "support/link_pipes.h"
#include "support/sim_fixture.h"

using testsupport::close_pipes;
using testsupport::open_first_board;
using testsupport::seconds_since;
using testsupport::SimBench;
using testsupport::StdoutCapture;
using testsupport::write_block;

namespace {

// Runs the link's pipe calls against simulated boards. A test starts a SimBench with the fault or
// ids it needs, opens a board, sends command blocks with write_block and checks both what
// pipe_read returns and how many bytes it reports moved. The pipe handles and the device count and
// number are globals, so a test that calls open_board itself sets count and number first. TearDown
// closes the pipes after each test, so none stays open for the next.
class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override { close_pipes(); }
};

TEST_F(LinkTest, QueryRoundTripMovesExactBlocks) {
  SimBench bench;
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  EXPECT_NE(reply.ulParam, 0u);
  // The log prints the block's bytes in hex, each 32-bit field low byte first: 02000000 is the
  // command, 04000000 is USB_CMND_LOOPBACK and the last word is the 0.
  EXPECT_NE(bench.log().find("B0 OUT 12 020000000400000000000000\n"), std::string::npos) << bench.log();
}

TEST_F(LinkTest, SilentBoardTimesOutAfterThreeSecondsAndConsumesNothing) {
  SimBench bench("--fault silent");
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char record[160];
  // Starts at 99 so that the 0 checked below must have been written by pipe_read.
  std::uint32_t moved = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  double seconds = seconds_since(start);
  // The bounds stand either side of a three-second wait: below 2.9 the read gave up early, and 4.5
  // leaves room for a busy machine.
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 4.5);
  EXPECT_EQ(moved, 0u);
  // A time-out alone must not mark the board as gone; only the unplugged board below does that.
  EXPECT_FALSE(link_device_gone());
}

TEST_F(LinkTest, ReadLengthRules) {
  struct Case {
    const char* fault;
    // 1 when the read must succeed. pipe_read reports success as any non-zero value, so the check
    // compares truth, not numbers.
    int expected;
    // Checked on failure too: the short reply fails yet still reports its 80 bytes.
    std::uint32_t moved;
  } cases[] = {
      {"", 1, 160},               // exact
      {"--fault zero-reply", 1, 0},  // a zero-length completion is a success
      {"--fault short-reply", 0, 80},  // a short non-zero read fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    SimBench bench(c.fault);
    ASSERT_EQ(open_first_board(), 1);
    ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
    char record[160];
    std::uint32_t moved = 0;
    EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved) != 0, c.expected == 1);
    EXPECT_EQ(moved, c.moved);
    // TearDown runs only after the last case, while each pass ends its own bench, so the pipes are
    // closed here.
    close_pipes();
  }
}

TEST_F(LinkTest, LongerFrameIsDeliveredAcrossReads) {
  SimBench bench;
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char first[100];
  char rest[60];
  std::uint32_t moved = 0;
  ASSERT_NE(pipe_read(read_pipe, first, sizeof first, &moved), 0);
  // The first read took 100 of the 160 bytes; the other 60 must still be there for this one.
  ASSERT_NE(pipe_read(read_pipe, rest, sizeof rest, &moved), 0);
  EXPECT_EQ(moved, 60u);
  // rest begins at byte 100 of the record, so the text at byte 128 is found at rest + 28.
  EXPECT_STREQ(rest + 128 - 100, "Bench Source Simulator");
}

// Replies already queued back to back: a read longer than the first frame gets that
// frame alone, and the next frame's bytes that came in with it are the next read's.
TEST_F(LinkTest, QueuedFramesStayApartInLongerReads) {
  for (const char* fault : {"--ids 7", "--ids 7 --fault zero-reply"}) {
    SCOPED_TRACE(fault);
    SimBench bench(fault);
    bool zero = std::strstr(fault, "zero-reply") != nullptr;
    ASSERT_EQ(open_first_board(), 1);
    std::size_t asked = 0;
    // Counted from the first reply's start without the fault: 12 bytes, then the next frame's
    // 4-byte count and 4-byte id. A length of 20 reaches through the id, and 14 stops two bytes
    // into the count.
    for (std::uint32_t length : {160u, 20u, 14u}) {  // past both frames; into the second; into its count
      SCOPED_TRACE(length);
      ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
      ASSERT_TRUE(write_block(USB_CMND_BENCH_SOURCE, 29, 4));
      // The log keeps growing over the three lengths, so the total to wait for goes 2, 4, 6.
      asked += 2;
      // Both replies on their way before the first read.
      auto replies = [&] {
        std::string log = bench.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("B0 IN "); at != std::string::npos; at = log.find("B0 IN ", at + 1)) ++count;
        return count;
      };
      auto start = std::chrono::steady_clock::now();
      while (replies() < asked && seconds_since(start) < 2.0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(replies(), asked) << bench.log();
      // The log shows what the simulator has done, not what has reached this end; the pause gives
      // the bytes time to arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));

      unsigned char first[160];
      std::memset(first, 0xA5, sizeof first);
      std::uint32_t moved = 99;
      // Shorter than asked: a zero-length frame succeeds, a short one is reported short.
      EXPECT_EQ(pipe_read(read_pipe, first, length, &moved) != 0, zero);
      EXPECT_EQ(moved, zero ? 0u : 12u);
      std::uint32_t id = 0;
      // Had the first read taken or dropped any byte of the second frame, this one could not
      // return exactly the id 7. With zero-reply it gets the second empty frame.
      ASSERT_NE(pipe_read(read_pipe, &id, sizeof id, &moved), 0);
      EXPECT_EQ(moved, zero ? 0u : 4u);
      if (!zero) {
        UsbCommandBlock reply{};
        std::memcpy(&reply, first, sizeof reply);
        EXPECT_EQ(reply.ulCommand, USB_CMND_QUERY_FIRMWARE);
        EXPECT_NE(reply.ulParam, 0u);
        EXPECT_EQ(id, 7u);
      }
    }
    close_pipes();
  }
}

TEST_F(LinkTest, BlockingReadWaitsPastTheTimeOut) {
  SimBench bench;
  ASSERT_EQ(open_first_board(false), 1);
  EXPECT_FALSE(overlapped_io);
  // Nothing is asked for a while; the blocking read must still be waiting when the
  // answer comes 3.5 s later.
  std::thread late([&] {
    // Longer than the three seconds after which the silent board's read gave up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    write_block(USB_CMND_QUERY_FIRMWARE, 1, 0);
  });
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  // EXPECT rather than ASSERT: leaving the test before the join would destroy a running thread and
  // end the program.
  EXPECT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  late.join();
}

TEST_F(LinkTest, UnpluggedBoardFailsAtOnceAndIsGone) {
  SimBench bench("--fault unplug-after=1");
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));  // the board goes with this one
  char record[160];
  std::uint32_t moved = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  // A second read must fail at once as well; both together get less than one second, far below the
  // time-out.
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
}

TEST_F(LinkTest, OpenBoardMessages) {
  std::string folder = ::testing::TempDir() + "/noboards";
  setenv("BENCHSOURCE_VIRTUAL_BOARDS", folder.c_str(), 1);
  device_name[0] = '\0';
  device_count = count_boards(INTERFACE_GUID);
  EXPECT_EQ(device_count, 0);
  StdoutCapture capture;
  EXPECT_EQ(open_board(true), 0);
  EXPECT_EQ(capture.finish(), "\nNo  devices were found\n");
  unsetenv("BENCHSOURCE_VIRTUAL_BOARDS");

  SimBench bench("--boards 2");
  device_count = count_boards(INTERFACE_GUID);
  ASSERT_EQ(device_count, 2);
  // Boards are numbered from 0, so with two of them 2 is the first number out of range.
  device_number = 2;
  StdoutCapture invalid;
  EXPECT_EQ(open_board(true), 0);
  EXPECT_EQ(invalid.finish(), "Invalid device number 2\n");
}

TEST_F(LinkTest, BoardsEnumerateInNameOrder) {
  SimBench bench("--ids 3,7");
  ASSERT_EQ(count_boards(INTERFACE_GUID), 2);
  for (std::uint32_t board = 0; board < 2; ++board) {
    device_count = 2;
    device_number = board;
    ASSERT_EQ(open_board(true), 1);
    ASSERT_TRUE(write_block(USB_CMND_BENCH_SOURCE, 29, 4));
    std::uint32_t id = 0;
    std::uint32_t moved = 0;
    ASSERT_NE(pipe_read(read_pipe, &id, sizeof id, &moved), 0);
    // The ids are handed out in list order, so 3 from board 0 and 7 from board 1 show that the
    // numbers follow the listing.
    EXPECT_EQ(id, board == 0 ? 3u : 7u);
    close_pipes();
  }
}

TEST_F(LinkTest, OtherGuidFailsEvenWithTheBoardPresent) {
  SimBench bench;
  PlatGuid other = INTERFACE_GUID;
  // Flips one bit of the last byte, so a comparison that stops short of the full GUID would
  // wrongly match.
  other.Data4[7] ^= 1;
  EXPECT_EQ(open_pipe(other, 1, 0, true), PLAT_INVALID_HANDLE);
  EXPECT_EQ(open_pipe(INTERFACE_GUID, 2, 0, true), PLAT_INVALID_HANDLE);
  // The first call's arguments with the right GUID do open, so its failure came from the GUID
  // alone. This handle is local, so the test closes it itself.
  PlatHandle pipe = open_pipe(INTERFACE_GUID, 1, 0, true);
  EXPECT_TRUE(plat_handle_is_open(pipe));
  plat_pipe_close(pipe);
}

TEST_F(LinkTest, FailedReadPipeOpenLeavesWritePipeOpen) {
  SimBench bench;
  // Leave a socket file at the read pipe's place that nobody listens on.
  std::string read_path = bench.dir() + "/board00/PIPE_0x00";
  // bind fails on a path that already exists, so the simulator's socket file has to go first.
  unlink(read_path.c_str());
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, read_path.c_str());
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the socket leaves its file behind: the board is still counted, but a connect to it is
  // refused.
  close(dead);
  device_count = count_boards(INTERFACE_GUID);
  ASSERT_EQ(device_count, 1);
  device_number = 0;
  StdoutCapture capture;
  EXPECT_EQ(open_board(true), 0);
  EXPECT_EQ(capture.finish(), "Error opening driver\n");
  // A failed open_board can leave the write pipe open, so its caller still has to close it; here
  // TearDown does.
  EXPECT_TRUE(plat_handle_is_open(write_pipe));
  EXPECT_EQ(read_pipe, PLAT_INVALID_HANDLE);
}

}  // namespace
