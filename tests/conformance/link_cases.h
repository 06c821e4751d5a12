// The link's contract, as every back end must keep it: the cases run on the virtual-board
// sockets, on libusb against umockdev's simulated devices, on Windows' named pipes and
// SetupAPI, and those that need no boards on the null back end.
// Included once by each harness, after it defines LINK_CASE(name) to open a case and
// back_end() to give the back end under test; cases whose name starts with Slow wait out
// the 3000 ms time-out, and those whose name starts with NoBoards (WITHOUT_BOARDS_PREFIX)
// need no boards.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conformance/link_back_end.h"
#include "link/usb_link.h"
#include "support/capture.h"
#include "support/link_pipes.h"

namespace conformance {

using testsupport::close_pipes;
using testsupport::open_first_board;
using testsupport::seconds_since;
using testsupport::StdoutCapture;
using testsupport::write_block;

LINK_CASE(QueryRoundTripMovesExactBlocks) {
  auto bench = back_end().start("");
  ASSERT_EQ(open_first_board(), 1);
  EXPECT_TRUE(overlapped_io);
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  EXPECT_EQ(reply.ulCommand, USB_CMND_QUERY_FIRMWARE);
  EXPECT_NE(reply.ulParam, 0u);
  EXPECT_EQ(bench->log(),
            "B0 OUT 12 020000000400000000000000\n"
            "B0 IN 12 020000000100000000000000\n");
}

LINK_CASE(SlowSilentBoardTimesOutAfterThreeSecondsAndConsumesNothing) {
  auto bench = back_end().start("--fault silent");
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char record[160];
  std::uint32_t moved = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  double seconds = seconds_since(start);
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 4.5);
  EXPECT_EQ(moved, 0u);
  EXPECT_FALSE(link_device_gone());
}

LINK_CASE(ReadLengthRules) {
  struct Case {
    const char* fault;
    int expected;
    std::uint32_t moved;
  } cases[] = {
      {"", 1, 160},                    // exact
      {"--fault zero-reply", 1, 0},    // a zero-length completion is a success
      {"--fault short-reply", 0, 80},  // a short non-zero read fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto bench = back_end().start(c.fault);
    ASSERT_EQ(open_first_board(), 1);
    ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
    char record[160];
    std::uint32_t moved = 0;
    EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved) != 0, c.expected == 1);
    EXPECT_EQ(moved, c.moved);
    EXPECT_FALSE(link_device_gone());
    close_pipes();
  }
}

// A transfer that is not a whole number of packets must not overflow when the board
// sends more: the rest comes with the next read.
LINK_CASE(LongerFrameIsDeliveredAcrossReads) {
  auto bench = back_end().start("");
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char first[100];
  char rest[60];
  std::uint32_t moved = 0;
  ASSERT_NE(pipe_read(read_pipe, first, sizeof first, &moved), 0);
  EXPECT_EQ(moved, 100u);
  ASSERT_NE(pipe_read(read_pipe, rest, sizeof rest, &moved), 0);
  EXPECT_EQ(moved, 60u);
  EXPECT_STREQ(rest + 128 - 100, "Bench Source Simulator");
  EXPECT_STREQ(first, "Dec 22 2026");
}

// Replies already queued back to back: a read longer than the first frame gets that
// frame alone, and the next frame's bytes that came in with it are the next read's.
LINK_CASE(QueuedFramesStayApartInLongerReads) {
  for (const char* fault : {"--ids 7", "--ids 7 --fault zero-reply"}) {
    SCOPED_TRACE(fault);
    auto bench = back_end().start(fault);
    bool zero = std::strstr(fault, "zero-reply") != nullptr;
    ASSERT_EQ(open_first_board(), 1);
    std::size_t asked = 0;
    for (std::uint32_t length : {160u, 20u, 14u}) {  // past both frames; into the second; into its count
      SCOPED_TRACE(length);
      ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
      ASSERT_TRUE(write_block(USB_CMND_BENCH_SOURCE, 29, 4));
      asked += 2;
      // Both replies on their way before the first read.
      auto replies = [&] {
        std::string log = bench->log();
        std::size_t count = 0;
        for (std::size_t at = log.find("B0 IN "); at != std::string::npos; at = log.find("B0 IN ", at + 1)) ++count;
        return count;
      };
      auto start = std::chrono::steady_clock::now();
      while (replies() < asked && seconds_since(start) < 2.0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(replies(), asked) << bench->log();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));

      unsigned char first[160];
      std::memset(first, 0xA5, sizeof first);
      std::uint32_t moved = 99;
      // Shorter than asked: a zero-length frame succeeds, a short one is reported short.
      EXPECT_EQ(pipe_read(read_pipe, first, length, &moved) != 0, zero);
      EXPECT_EQ(moved, zero ? 0u : 12u);
      std::uint32_t id = 0;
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

// Memory written and dumped back in sizes that take each way through the back end:
// inside the packet buffer, whole packets, and longer than the buffer with a tail.
LINK_CASE(MemoryRoundTripsOfEverySize) {
  auto bench = back_end().start("");
  ASSERT_EQ(open_first_board(), 1);
  for (std::uint32_t size : {1u, 511u, 512u, 513u, 1536u, 65536u, 70001u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + size);
    std::uint32_t moved = 0;
    ASSERT_TRUE(write_block(USB_CMND_MEMORY_WRITE, 0x1000, size));
    ASSERT_NE(pipe_write(write_pipe, data.data(), size, &moved), 0);
    EXPECT_EQ(moved, size);
    ASSERT_TRUE(write_block(USB_CMND_MEMORY_DUMP, 0x1000, size));
    std::vector<std::uint8_t> back(size + 1, 0xEE);
    ASSERT_NE(pipe_read(read_pipe, back.data(), size, &moved), 0);
    EXPECT_EQ(moved, size);
    EXPECT_EQ(back[size], 0xEE) << "read past the requested length";
    back.resize(size);
    EXPECT_EQ(back, data);
  }
}

LINK_CASE(ZeroLengthWriteIsOneEmptyTransfer) {
  auto bench = back_end().start("");
  ASSERT_EQ(open_first_board(), 1);
  std::uint32_t moved = 99;
  EXPECT_NE(pipe_write(write_pipe, "", 0, &moved), 0);
  EXPECT_EQ(moved, 0u);
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_MEMORY_DUMP, 0));
  UsbCommandBlock reply{};
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(bench->log(),
            "B0 OUT 0 \n"
            "B0 ignored a transfer of 0 bytes\n"
            "B0 OUT 12 020000000500000000000000\n"
            "B0 IN 12 020000000100000000000000\n");
}

LINK_CASE(SlowNothingAskedTimesOutAndTheNextReplyIsWhole) {
  auto bench = back_end().start("");
  ASSERT_EQ(open_first_board(), 1);
  UsbCommandBlock reply{};
  std::uint32_t moved = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  double seconds = seconds_since(start);
  EXPECT_GE(seconds, 2.9);
  EXPECT_EQ(moved, 0u);
  EXPECT_FALSE(link_device_gone());
  // The abandoned read was cancelled: it takes nothing of the next reply.
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  EXPECT_EQ(reply.ulCommand, USB_CMND_QUERY_FIRMWARE);
}

LINK_CASE(SlowBlockingReadWaitsPastTheTimeOut) {
  auto bench = back_end().start("");
  ASSERT_EQ(open_first_board(false), 1);
  EXPECT_FALSE(overlapped_io);
  // Nothing is asked for a while; the blocking read must still be waiting when the
  // answer comes 3.5 s later.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    write_block(USB_CMND_QUERY_FIRMWARE, 1, 0);
  });
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  EXPECT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  late.join();
}

LINK_CASE(UnpluggedBoardFailsAtOnceAndIsGone) {
  auto bench = back_end().start("--fault unplug-after=1");
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));  // the board goes with this one
  char record[160];
  std::uint32_t moved = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_EQ(pipe_write(write_pipe, record, 12, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_LT(seconds_since(start), 1.0);
  UnpluggedCount drops = back_end().unplugged_count();
  if (drops == UnpluggedCount::at_once) {
    EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
  }
  close_pipes();
  if (drops != UnpluggedCount::not_while_served) {
    EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
  }
}

// A read waiting without a time-out ends when the board goes, and says so.
LINK_CASE(UnplugEndsAWaitingBlockingRead) {
  auto bench = back_end().start("--fault unplug-after=1");
  ASSERT_EQ(open_first_board(false), 1);
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the read start waiting
    write_block(USB_CMND_QUERY_FIRMWARE, 1, 0);
  });
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  EXPECT_EQ(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_EQ(moved, 0u);
  unplug.join();
}

LINK_CASE(OpenBoardMessages) {
  if (!back_end().captures_stdout()) GTEST_SKIP() << "this harness cannot capture standard output";
  {
    auto none = back_end().start_without_boards();
    device_name[0] = '\0';
    device_count = count_boards(INTERFACE_GUID);
    EXPECT_EQ(device_count, 0);
    StdoutCapture capture;
    EXPECT_EQ(open_board(true), 0);
    EXPECT_EQ(capture.finish(), "\nNo  devices were found\n");
  }
  auto bench = back_end().start("--boards 2");
  device_count = count_boards(INTERFACE_GUID);
  ASSERT_EQ(device_count, 2);
  device_number = 2;
  StdoutCapture invalid;
  EXPECT_EQ(open_board(true), 0);
  EXPECT_EQ(invalid.finish(), "Invalid device number 2\n");
  PlatGuid other = INTERFACE_GUID;
  other.Data4[7] ^= 1;
  EXPECT_EQ(open_pipe(other, 1, 0, true), PLAT_INVALID_HANDLE);
  PlatHandle pipe = open_pipe(INTERFACE_GUID, 1, 1, true);
  EXPECT_TRUE(plat_handle_is_open(pipe));
  plat_pipe_close(pipe);
}

LINK_CASE(BoardsEnumerateInOrder) {
  {
    auto none = back_end().start_without_boards();
    EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
  }
  auto bench = back_end().start("--ids 3,7");
  ASSERT_EQ(count_boards(INTERFACE_GUID), 2);
  for (std::uint32_t board = 0; board < 2; ++board) {
    device_count = 2;
    device_number = board;
    ASSERT_EQ(open_board(true), 1);
    ASSERT_TRUE(write_block(USB_CMND_BENCH_SOURCE, 29, 4));
    std::uint32_t id = 0;
    std::uint32_t moved = 0;
    ASSERT_NE(pipe_read(read_pipe, &id, sizeof id, &moved), 0);
    EXPECT_EQ(id, board == 0 ? 3u : 7u);
    close_pipes();
  }
}

// On an empty bench nothing is counted and no pipe opens; open_board fails with its
// message whether the count says so or was taken while a board was still there.
LINK_CASE(NoBoardsAreFoundAndNoneOpens) {
  auto none = back_end().start_without_boards();
  EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
  for (std::uint32_t selector : {0u, 1u}) EXPECT_EQ(open_pipe(INTERFACE_GUID, selector, 0, true), PLAT_INVALID_HANDLE);
  struct Case {
    std::int32_t count;
    const char* printed;
  } cases[] = {
      {0, "\nNo  devices were found\n"},
      {1, "Error opening driver\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    device_name[0] = '\0';
    device_count = c.count;
    device_number = 0;
    if (back_end().captures_stdout()) {
      StdoutCapture capture;
      EXPECT_EQ(open_board(true), 0);
      EXPECT_EQ(capture.finish(), c.printed);
    } else {
      EXPECT_EQ(open_board(true), 0);
    }
    EXPECT_FALSE(plat_handle_is_open(write_pipe));
    EXPECT_FALSE(plat_handle_is_open(read_pipe));
  }
}

LINK_CASE(OtherGuidFailsEvenWithTheBoardPresent) {
  auto bench = back_end().start("");
  PlatGuid other = INTERFACE_GUID;
  other.Data4[7] ^= 1;
  EXPECT_EQ(open_pipe(other, 1, 0, true), PLAT_INVALID_HANDLE);
  EXPECT_EQ(open_pipe(INTERFACE_GUID, 2, 0, true), PLAT_INVALID_HANDLE);
  PlatHandle pipe = open_pipe(INTERFACE_GUID, 1, 0, true);
  EXPECT_TRUE(plat_handle_is_open(pipe));
  plat_pipe_close(pipe);
}

}  // namespace conformance
