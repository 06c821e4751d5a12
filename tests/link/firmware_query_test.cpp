// Firmware query and version report against simulated boards.
#include <gtest/gtest.h>

#include <string>

#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

// Must run after a SimBench exists, since the boards are counted here. The opened pipes land in
// the globals that the firmware calls and close_pipes use. A failed ASSERT_EQ leaves only this
// helper, so the calling test still goes on.
void open_first_board() {
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  ASSERT_EQ(open_board(true), 1);
}

// Zeroing both handles keeps a second call from closing the old ones again, as happens when a test
// closes its pipes itself and TearDown follows.
void close_pipes() {
  plat_pipe_close(read_pipe);
  plat_pipe_close(write_pipe);
  read_pipe = write_pipe = 0;
}

class FirmwareTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so a SimBench declared there is destroyed before
  // these pipes are closed.
  void TearDown() override { close_pipes(); }
};

TEST_F(FirmwareTest, QueryAnswersPerCodeAndSendsTheExactBlock) {
  // The option names codes 5 and 21; code 3 is not listed here, yet it too must be answered as
  // unsupported.
  SimBench bench("--fault unsupported=5,21");
  open_first_board();
  struct Case {
    std::uint32_t code;
    bool supported;
  } cases[] = {{1, true}, {4, true}, {5, false}, {6, true}, {7, true}, {21, false}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    StdoutCapture capture;
    std::uint32_t answer = query_firmware(c.code);
    EXPECT_EQ(answer != 0, c.supported);
    EXPECT_EQ(capture.finish(), "");  // an unsupported code prints nothing
  }
  // Twelve bytes, read as three 32-bit words with the low byte first: 2, then 0x15, which is the
  // queried code 21, then 0.
  EXPECT_NE(bench.log().find("B0 OUT 12 020000001500000000000000\n"), std::string::npos);
}

TEST_F(FirmwareTest, VersionReportIsPrintedInItsOrder) {
  SimBench bench;
  open_first_board();
  StdoutCapture capture;
  EXPECT_EQ(print_firmware_info(), 0u);
  EXPECT_EQ(capture.finish(),
            "Firmware version: 1.0.0 (simulated)\n"
            "Build date:       Dec 22 2026\n"
            "Build time:       17:54:00\n"
            "Target processor: ADSP-BF548\n"
            "Application name: Bench Source Simulator\n");
  // The last word, a0000000, is 160 with the low byte first: five text fields of 32 bytes.
  EXPECT_NE(bench.log().find("B0 OUT 12 0100000000000000a0000000\n"), std::string::npos);
}

TEST_F(FirmwareTest, FieldWithoutTerminatorPrintsItsThirtyTwoBytes) {
  SimBench bench("--fault full-version");
  open_first_board();
  StdoutCapture capture;
  EXPECT_EQ(print_firmware_info(), 0u);
  // A different letter per field exposes a swapped field, and a print running past 32 characters
  // would not match.
  std::string a(32, 'A'), b(32, 'B'), c(32, 'C'), d(32, 'D'), e(32, 'E');
  EXPECT_EQ(capture.finish(), "Firmware version: " + c + "\nBuild date:       " + a + "\nBuild time:       " + b +
                                  "\nTarget processor: " + d + "\nApplication name: " + e + "\n");
}

// A reply that is cut short or comes as a zero-length transfer is no answer: the
// query does not read it as "supported", and the version report prints nothing of it.
TEST_F(FirmwareTest, ShortAndEmptyRepliesAreReadingErrors) {
  for (const char* fault : {"--fault zero-reply", "--fault short-reply"}) {
    SCOPED_TRACE(fault);
    SimBench bench(fault);
    open_first_board();
    StdoutCapture query;
    EXPECT_EQ(query_firmware(USB_CMND_LOOPBACK), 0u);
    EXPECT_EQ(query.finish(), "\n\nError READING usbcb for QUERY FIRMWARE");
    StdoutCapture version;
    EXPECT_EQ(print_firmware_info(), 4u);
    EXPECT_EQ(version.finish(), "\n\nError READING data for FIRMWARE VERSION");
    // Closed in each pass, before the next open_first_board overwrites the handles.
    close_pipes();
  }
}

TEST_F(FirmwareTest, UnpluggedBoardGivesReadingThenWritingErrors) {
  SimBench bench("--fault unplug-after=1");
  open_first_board();
  StdoutCapture capture;
  EXPECT_EQ(query_firmware(USB_CMND_FIRMWARE_VERSION), 0u);
  EXPECT_EQ(query_firmware(USB_CMND_FIRMWARE_VERSION), 0u);
  std::uint8_t record[160];
  // The code 2 marks a failed write, where a failed read gives 4.
  EXPECT_EQ(read_firmware_version(record), 2u);
  EXPECT_EQ(capture.finish(),
            "\n\nError READING usbcb for QUERY FIRMWARE"
            "\n\nError WRITING usbcb for QUERY FIRMWARE"
            "\n\nError WRITING usbcb for FIRMWARE VERSION");
}

TEST_F(FirmwareTest, SilentBoardTimesOutIntoTheReadingError) {
  SimBench bench("--fault silent");
  open_first_board();
  StdoutCapture capture;
  EXPECT_EQ(query_firmware(USB_CMND_FIRMWARE_VERSION), 0u);
  EXPECT_EQ(capture.finish(), "\n\nError READING usbcb for QUERY FIRMWARE");
}

}  // namespace
