// The device link on Windows: the overlapped transfer rules through named-pipe boards.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "check.h"
#include "link/usb_link.h"
#include "tests/support/link_pipes.h"
#include "win_bench.h"

using testsupport::close_pipes;
using testsupport::open_first_board;
using testsupport::seconds_since;
using testsupport::write_block;
using wincheck::WinBench;

WIN_TEST(QueryRoundTripThroughNamedPipes) {
  WinBench bench;
  CHECK(bench.started());
  if (!CHECK(open_first_board())) return;
  CHECK(overlapped_io);
  CHECK(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  CHECK(pipe_read(read_pipe, &reply, sizeof reply, &moved) != 0);
  CHECK_EQ(moved, 12u);
  CHECK(reply.ulParam != 0);
  close_pipes();
}

// The read waits 3000 ms, fails, and leaves no read outstanding on the pipe.
WIN_TEST(SilentBoardTimesOutAndTheReadIsCancelled) {
  WinBench bench("--fault silent");
  if (!CHECK(open_first_board())) return;
  CHECK(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char record[160];
  std::uint32_t moved = 99;
  auto start = std::chrono::steady_clock::now();
  CHECK_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  double seconds = seconds_since(start);
  CHECK(seconds >= 2.9);
  CHECK(seconds < 4.5);
  CHECK_EQ(moved, 0u);
  CHECK(!link_device_gone());
  const auto* native = reinterpret_cast<const OVERLAPPED*>(read_overlapped.native);
  CHECK(HasOverlappedIoCompleted(native));
  CHECK(native->Internal != 0);  // it ended as cancelled, not as a completed read
  close_pipes();
}

WIN_TEST(ReadLengthRules) {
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
    std::printf("  case '%s'\n", c.fault);
    WinBench bench(c.fault);
    if (!CHECK(open_first_board())) continue;
    CHECK(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
    char record[160];
    std::uint32_t moved = 0;
    CHECK_EQ(pipe_read(read_pipe, record, sizeof record, &moved) != 0 ? 1 : 0, c.expected);
    CHECK_EQ(moved, c.moved);
    close_pipes();
  }
}

WIN_TEST(LongerMessageIsDeliveredAcrossReads) {
  WinBench bench;
  if (!CHECK(open_first_board())) return;
  CHECK(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char first[100];
  char rest[60];
  std::uint32_t moved = 0;
  CHECK(pipe_read(read_pipe, first, sizeof first, &moved) != 0);
  CHECK_EQ(moved, 100u);
  CHECK(pipe_read(read_pipe, rest, sizeof rest, &moved) != 0);
  CHECK_EQ(moved, 60u);
  close_pipes();
}

WIN_TEST(BlockingReadWaitsPastTheTimeOut) {
  WinBench bench;
  if (!CHECK(open_first_board(false))) return;
  CHECK(!overlapped_io);
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    write_block(USB_CMND_QUERY_FIRMWARE, 1, 0);
  });
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  CHECK(pipe_read(read_pipe, &reply, sizeof reply, &moved) != 0);
  CHECK_EQ(moved, 12u);
  late.join();
  close_pipes();
}

WIN_TEST(UnpluggedBoardFailsAtOnceAndIsGone) {
  WinBench bench("--fault unplug-after=1");
  if (!CHECK(open_first_board())) return;
  CHECK(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));  // the board goes with this one
  char record[160];
  std::uint32_t moved = 0;
  auto start = std::chrono::steady_clock::now();
  CHECK_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  CHECK(link_device_gone());
  CHECK_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  CHECK(seconds_since(start) < 1.0);
  close_pipes();
}

WIN_TEST(BoardsCountAndOpenByNumber) {
  wincheck::set_variable("BENCHSOURCE_VIRTUAL_BOARDS", "\\\\.\\pipe\\benchsource-none\\board0");
  CHECK_EQ(count_boards(INTERFACE_GUID), 0);
  wincheck::set_variable("BENCHSOURCE_VIRTUAL_BOARDS", "");

  WinBench bench("--ids 3,7");
  device_count = count_boards(INTERFACE_GUID);
  CHECK_EQ(device_count, 2);
  for (std::uint32_t board = 0; board < 2; ++board) {
    device_number = board;
    if (!CHECK(open_board(true) == 1)) continue;
    CHECK(write_block(USB_CMND_BENCH_SOURCE, 29, 4));
    std::uint32_t id = 0;
    std::uint32_t moved = 0;
    CHECK(pipe_read(read_pipe, &id, sizeof id, &moved) != 0);
    CHECK_EQ(id, board == 0 ? 3u : 7u);
    close_pipes();
  }
  PlatGuid other = INTERFACE_GUID;
  other.Data4[7] ^= 1;
  CHECK_EQ(open_pipe(other, 1, 0, true), PLAT_INVALID_HANDLE);
  CHECK_EQ(open_pipe(INTERFACE_GUID, 2, 0, true), PLAT_INVALID_HANDLE);
}

int main(int argc, char** argv) { return wincheck::run_all(argc, argv); }
