// Opening the instrument by its ID among the attached boards, and closing it, against
// the simulator through the virtual-board sockets.
#include <gtest/gtest.h>

#include <climits>

#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using namespace sourcetest;
using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

// Opens and closes the instrument through bench_src_init and bench_src_close while simulated
// boards record what reaches them. Expected transfer logs are put together from the ID exchange
// with each board scanned, in board order, followed by the initial state for the one that matched.
// The tests also compare return codes, console text and the number of host connections left per
// board. The open pipes are process-wide globals, so they outlive a test body unless something
// closes them.
const char* const INVALID_ID = "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n";
const char* const INIT_FAILED = "BNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\n";
const char* const READ_HANDLE = "BNCH_SRC_ERR_INVALID_READ_HANDLE - Read handle invalid at closing\n";
const char* const WRITE_HANDLE = "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n";

// The ID exchange with one board: query for USB_CMND_BENCH_SOURCE, then READ_ID.
std::string id_exchange(int board, std::uint32_t id) {
  // The middle word of the first reply tells whether the board supports command 21: it is 1 here
  // and 0 for the board that gets no READ_ID.
  return block(2, 21, 0, board) + words(board, "IN", {2, 1, 0}) + block(21, 29, 4, board) +
         words(board, "IN", {id});
}

// What bench_src_init sends to the instrument it found, in order.
std::string initial_state(int board) {
  // Joined into one string, so a comparison also fixes the order: configuration words 5, 6 and 8,
  // then the two voltage commands at zero.
  return word_command(13, 5, board) + word_command(13, 6, board) + word_command(13, 8, board) +
         vout(20, 0, 0.0, board) + vout(19, 0, 0.0, board);
}

class LifecycleTest : public ::testing::Test {
 protected:
  // Closes what a failed ASSERT may have left open. Most tests have nothing open by now, so the
  // close complains on the console, and the capture swallows that.
  void TearDown() override {
    StdoutCapture quiet;
    bench_src_close();
  }
};

TEST_F(LifecycleTest, IdsOutOfRangeAreRefusedWithoutTouchingABoard) {
  SimBench bench;
  for (int id : {-1, 16, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(id);
    StdoutCapture capture;
    EXPECT_EQ(bench_src_init(id), 1u);
    EXPECT_EQ(capture.finish(), INVALID_ID);
  }
  EXPECT_EQ(transfers(bench.log()), "");
  EXPECT_EQ(host_connections("board00/"), 0);
}

TEST_F(LifecycleTest, InitBringsTheInstrumentToItsInitialStateAndCloseIsSilent) {
  SimBench bench;
  // Values init must replace; starting from zeros, the checks below would pass even if it left
  // these globals alone.
  last_range = OUTPUT_DIFF_5V;
  last_output_voltage = 3.0;
  last_offset_voltage = 2.0;
  StdoutCapture capture;
  ASSERT_EQ(bench_src_init(0), 0u);
  EXPECT_EQ(transfers_since(bench, 0), id_exchange(0, 0) + initial_state(0));
  EXPECT_EQ(last_range, OUTPUT_SE_10V);
  EXPECT_EQ(last_output_voltage, 0.0);
  EXPECT_EQ(last_offset_voltage, 0.0);
  // One connection each for the read pipe and the write pipe.
  EXPECT_EQ(host_connections("board00/"), 2);
  EXPECT_EQ(bench_src_close(), 0u);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(host_connections("board00/"), 0);
}

TEST_F(LifecycleTest, ScanOpensTheMatchingBoardAndClosesTheOthers) {
  SimBench bench("--ids 3,7");
  StdoutCapture capture;
  ASSERT_EQ(bench_src_init(7), 0u);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(host_connections("board00/"), 0);
  EXPECT_EQ(host_connections("board01/"), 2);
  std::string expected = id_exchange(0, 3) + id_exchange(1, 7) + initial_state(1);
  EXPECT_EQ(transfers_since(bench, 0, 1), expected);
}

TEST_F(LifecycleTest, BoardWithoutBenchSourceSupportIsSkippedWithoutTheIdRequest) {
  // Both boards carry ID 5, so board 0 would match if it were asked; only its missing support for
  // command 21 sends the scan on to board 1.
  SimBench bench("--ids 5,5 --fault 0:unsupported=21");
  StdoutCapture capture;
  ASSERT_EQ(bench_src_init(5), 0u);
  EXPECT_EQ(capture.finish(), "");
  std::string expected = block(2, 21, 0, 0) + words(0, "IN", {2, 0, 0}) + id_exchange(1, 5) + initial_state(1);
  EXPECT_EQ(transfers_since(bench, 0, 1), expected);
  EXPECT_EQ(host_connections("board00/"), 0);
}

TEST_F(LifecycleTest, NoMatchingBoardFailsWithEveryPipeClosed) {
  struct Case {
    const char* options;
    std::string transfers;
  } cases[] = {
      {"--ids 3,9", id_exchange(0, 3) + id_exchange(1, 9)},
      {"--boards 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SimBench bench(c.options);
    StdoutCapture capture;
    EXPECT_EQ(bench_src_init(4), 2u);
    EXPECT_EQ(bench_src_close(), 4u);
    EXPECT_EQ(capture.finish(), std::string(INIT_FAILED) + WRITE_HANDLE);
    EXPECT_EQ(transfers(bench.log()), c.transfers);
    // The prefix without a slash covers board00 and board01 alike.
    EXPECT_EQ(host_connections("board0"), 0);
  }
}

// The board that never answers its ID costs one read time-out before the next is tried.
TEST_F(LifecycleTest, BoardThatSendsNoIdNeverMatches) {
  SimBench bench("--ids 0,0 --fault 0:no-id");
  StdoutCapture capture;
  ASSERT_EQ(bench_src_init(0), 0u);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(host_connections("board00/"), 0);
  EXPECT_EQ(host_connections("board01/"), 2);
  std::string expected = block(2, 21, 0, 0) + words(0, "IN", {2, 1, 0}) + block(21, 29, 4, 0) + id_exchange(1, 0) +
                         initial_state(1);
  EXPECT_EQ(transfers_since(bench, 0, 1), expected);
}

TEST_F(LifecycleTest, CloseReportsWhichHandleWasNotOpenAndNeverClosesTwice) {
  SimBench bench;
  StdoutCapture capture;
  ASSERT_EQ(bench_src_init(0), 0u);
  // Closed and cleared by hand, so that bench_src_close finds only the write pipe open.
  plat_pipe_close(read_pipe);
  read_pipe = 0;
  EXPECT_EQ(bench_src_close(), 3u);  // only the write pipe was open
  EXPECT_EQ(bench_src_close(), 4u);  // both were marked not open by the first close
  ASSERT_EQ(bench_src_init(0), 0u);
  plat_pipe_close(write_pipe);
  write_pipe = PLAT_INVALID_HANDLE;
  // The read pipe was still open at this call. It is closed despite the error result, as the
  // connection count of 0 at the end shows.
  EXPECT_EQ(bench_src_close(), 4u);  // the write pipe's error wins
  EXPECT_EQ(capture.finish(), std::string(READ_HANDLE) + WRITE_HANDLE + WRITE_HANDLE);
  EXPECT_EQ(host_connections("board00/"), 0);
}

}  // namespace
