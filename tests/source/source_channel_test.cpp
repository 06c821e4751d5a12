// The instrument command channel in direct mode, the error messages, and the calls
// built on the channel for configuration, calibration, user bits and the raw DACs.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using namespace sourcetest;
using testsupport::StdoutCapture;

namespace {

using ChannelTest = SentSinceOpenTest;

// The table is indexed by code, so its order is part of the test: entry 5 is the invalid
// configuration and entry 12 the refused calibration, the values that later tests expect as return
// codes. A new message needs a new row, a higher loop bound and another first unknown code in
// place of 13.
TEST(ErrorMessages, EveryCodePrintsItsMessageAndOthersNothing) {
  const char* const expected[] = {
      "BNCH_SRC_ERR_NONE - No error to report\n",
      "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n",
      "BNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\n",
      "BNCH_SRC_ERR_INVALID_READ_HANDLE - Read handle invalid at closing\n",
      "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n",
      "BNCH_SRC_ERR_INVALID_CONFIG - Configuration requested not valid\n",
      "BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE - Output voltage over range\n",
      "BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE - Offset voltage over range\n",
      "BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE - Output + offset voltage over range\n",
      "BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE - Vstep start voltage over range\n",
      "BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE - Vstep stop voltage over range\n",
      "BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range\n",
      "BNCH_SRC_ERR_INVALID_CAL_RQST - Bad arg or ext cal not available\n",
  };
  for (std::uint32_t code = 0; code <= 12; ++code) {
    StdoutCapture capture;
    bench_src_print_error(code);
    EXPECT_EQ(capture.finish(), expected[code]) << code;
  }
  // 13 is the first code past the table; UINT_MAX would turn into -1 if the code were handled as a
  // signed index.
  for (std::uint32_t code : {13u, 100u, UINT_MAX}) {
    StdoutCapture capture;
    bench_src_print_error(code);
    EXPECT_EQ(capture.finish(), "") << code;
  }
}

// A nonzero return means the command went out. Codes 3 and 24 are left out because they do not
// simply send the caller's block; they have checks of their own below.
TEST_F(ChannelTest, EveryRecognisedCodeSendsExactlyItsBlockSize) {
  struct Case {
    std::int32_t code;
    std::size_t size;
  } cases[] = {{2, 8},   {5, 0},   {6, 0},  {9, 28},  {10, 28}, {11, 0},  {12, 4},  {13, 4},  {14, 4}, {15, 16},
               {18, 4},  {19, 16}, {20, 16}, {21, 48}, {22, 16}, {25, 4},  {26, 4},  {27, 0}};
  // The buffer is far longer than the largest block (48 bytes) and starts 1, 2, 3, so a block sent
  // too long, too short or as zeros differs from the expected bytes.
  std::uint8_t pattern[300];
  std::iota(pattern, pattern + sizeof pattern, std::uint8_t{1});
  std::string expected;
  StdoutCapture capture;
  for (const Case& c : cases) {
    EXPECT_NE(bench_src_command(c.code, pattern), 0) << c.code;
    expected += command(static_cast<std::uint32_t>(c.code), pattern, c.size);
  }
  // One capture spans the whole loop, so these two lines are all that the listed commands may
  // print between them.
  EXPECT_EQ(capture.finish(), "CORE TIMER TEST\nSERIAL PORT TEST\n");
  EXPECT_EQ(sent(), expected);
}

TEST_F(ChannelTest, UnrecognisedCodesAndEarlyFlashUpdateSendNothing) {
  std::uint32_t block[64] = {};
  struct Case {
    std::int32_t code;
    const char* output;
  } cases[] = {
      {4, "Unrecognized Bench Source Command\n"},  {7, "Unrecognized Bench Source Command\n"},
      {17, "Unrecognized Bench Source Command\n"}, {29, "Unrecognized Bench Source Command\n"},
      {16, "Unrecognized Bench Source Command\n"}, {23, "Unrecognized Bench Source Command\n"},
      {0, "Unrecognized Bench Source Command\n"},  {-1, "Unrecognized Bench Source Command\n"},
      {30, "Unrecognized Bench Source Command\n"},
      {24, "File I/O must be enabled to program flash memory\nFlash not updated.\n"},
  };
  // Each code gets its own capture, which ties the message to the code that printed it.
  for (const Case& c : cases) {
    StdoutCapture capture;
    EXPECT_EQ(bench_src_command(c.code, block), 0) << c.code;
    EXPECT_EQ(capture.finish(), c.output) << c.code;
  }
  // The flash message of code 24 depends on host I/O being off; this confirms that no command in
  // the loop switched it on.
  EXPECT_FALSE(host_io_enabled);
  EXPECT_EQ(sent(), "");
}

TEST_F(ChannelTest, ExternalInterruptTestSendsItsOwnCountingBlock) {
  // Neither the garbage nor the null pointer may show in what is sent: both calls must give the
  // same eight words, 0 to 7, which make 32 bytes.
  std::uint32_t garbage[8] = {0xFFFFFFFF, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_NE(bench_src_command(KVS_CMND_TEST_EXT_IRQ, garbage), 0);
  EXPECT_NE(bench_src_command(KVS_CMND_TEST_EXT_IRQ, nullptr), 0);
  std::uint32_t counting[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(sent(), command(3, counting, 32) + command(3, counting, 32));
}

// A caller that passes no block for a command that has one gets zeros sent, not a crash.
TEST_F(ChannelTest, MissingBlockGoesOutAsZeros) {
  EXPECT_NE(bench_src_command(KVS_CMND_VOLTAGE_STEP, nullptr), 0);
  std::uint8_t zeros[48] = {};
  EXPECT_EQ(sent(), command(21, zeros, 48));
}

TEST_F(ChannelTest, BrokenWritePipeReportsTheWithheldBlockOnly) {
  // The pipe is closed while its handle is still held, and only then is the handle marked invalid,
  // so that the calls below find no pipe to write to.
  plat_pipe_close(write_pipe);
  write_pipe = PLAT_INVALID_HANDLE;
  std::uint32_t word = 1;
  StdoutCapture capture;
  EXPECT_EQ(bench_src_command(KVS_CMND_USER_GP_BITS, &word), 0);
  // This command has no block to withhold, so it fails without a message, while the three around
  // it each print one line.
  EXPECT_EQ(bench_src_command(KVS_CMND_UPLOAD_CAL_FACTORS, nullptr), 0);
  EXPECT_EQ(bench_src_command(KVS_CMND_CALIBRATE, &word), 0);
  EXPECT_EQ(bench_src_write_offset_dac(0x8000), 0);
  EXPECT_EQ(capture.finish(),
            "KVS_CMND_USER_GP_BITS Failed, no follow on write\n"
            "KVS_CMND_CALIBRATE Failed, no follow on write\n"
            "KVS_CMND_WRITE_OFFSET_DAC Failed, no follow on write\n");
  EXPECT_EQ(transfers(bench_.log().substr(mark_)), "");
}

TEST_F(ChannelTest, ConfigureSendsValidCodesAndRefusesOthersSilently) {
  std::string expected;
  StdoutCapture capture;
  // The range runs two past each end of the valid codes 0 to 9, so both limits are tested from
  // either side. A refused code returns 5 and adds nothing to the expected transfers.
  for (int code = -2; code <= 11; ++code) {
    bool valid = code >= 0 && code <= 9;
    EXPECT_EQ(bench_src_configure(static_cast<KVS_HW_CONFIG>(code)), valid ? 0u : 5u) << code;
    if (valid) expected += word_command(13, static_cast<std::uint32_t>(code));
  }
  EXPECT_EQ(bench_src_configure(static_cast<KVS_HW_CONFIG>(INT_MIN)), 5u);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(sent(), expected);
}

// The meter's lines of a log.
std::string meter_lines(const std::string& log) {
  std::istringstream in(log);
  std::string result;
  for (std::string text; std::getline(in, text);) {
    // With a start position of 0, rfind can match only at the beginning of the line, so a line
    // that mentions METER further on is not taken.
    if (text.rfind("METER ", 0) == 0) result += text + "\n";
  }
  return result;
}

TEST_F(ChannelTest, CalibrationRefusesExternalTypesInLibraryUseWithoutTouchingTheMeter) {
  StdoutCapture capture;
  EXPECT_EQ(bench_src_calibration(CAL_EXT), 12u);
  EXPECT_EQ(bench_src_calibration(CAL_BOTH), 12u);
  EXPECT_EQ(capture.finish(), "BNCH_SRC_ERR_INVALID_CAL_RQST - Bad arg or ext cal not available\n"
                              "BNCH_SRC_ERR_INVALID_CAL_RQST - Bad arg or ext cal not available\n");
  EXPECT_EQ(sent(), "");
  // The whole log is searched, not just the part since the mark, so the meter must have stayed
  // untouched from the log's start.
  EXPECT_EQ(meter_lines(bench_.log()), "");
}

// The meter is made ready before the command goes out, once, and set up every time.
TEST_F(ChannelTest, CalibrationPreparesTheMeterThenSendsTheTypeAsGiven) {
  const std::string init =
      "METER W RESET\nMETER W PRESET NORM\nMETER W END ON\nMETER W ID?\nMETER R BENCHSIM-DMM\n"
      "METER W DISP OFF\nMETER W TARM HOLD\n";
  const std::string configure = "METER W DCV 10.000000\nMETER W NPLC 2\nMETER W DELAY 0.001000\nMETER W AZERO ON\n";
  // Types 1, 3 and -1 must be accepted with the external flag clear. The type is sent unchanged as
  // a 32-bit word, so -1 goes out as 0xFFFFFFFF.
  struct Case {
    int type;
    bool external_available;
  } cases[] = {{1, false}, {3, false}, {-1, false}, {0, true}, {2, true}};
  std::string expected;
  StdoutCapture capture;
  for (const Case& c : cases) {
    external_cal_available = c.external_available;
    EXPECT_EQ(bench_src_calibration(static_cast<CAL_TYPE_ENUM>(c.type)), 0u) << c.type;
    expected += word_command(26, static_cast<std::uint32_t>(c.type));
  }
  // The flag is global; it is cleared again because the refusal of external types tested above
  // depends on it being off.
  external_cal_available = false;
  std::string output = capture.finish();
  // Nine characters are exactly "DMM INIT" and its newline; what is printed after them is not
  // compared.
  EXPECT_EQ(output.substr(0, 9), "DMM INIT\n") << output;
  EXPECT_EQ(sent(), expected);
  std::string repeated;
  // The 5 is the number of rows in cases and has to change with them: the initialisation appears
  // once, the configuration once per calibration.
  for (int i = 0; i < 5; ++i) repeated += configure;
  EXPECT_EQ(meter_lines(bench_.log()), init + repeated);
}

TEST_F(ChannelTest, UserBitsAndRawDacWrites) {
  // Any nonzero first argument sets bit 0 of the word and any nonzero second one sets bit 8: (5,
  // 0) gives 0x1, (0, 7) gives 0x100 and (1, 1) gives 0x101. The last call uses 0x100 and
  // 0x80000000, which would be lost if an argument were cut to its low byte.
  bench_src_user_gp_bits(5, 0);
  bench_src_user_gp_bits(0, 7);
  bench_src_user_gp_bits(1, 1);
  bench_src_user_gp_bits(0, 0);
  bench_src_user_gp_bits(0x100, 0x80000000);
  EXPECT_NE(bench_src_write_offset_dac(0x8000), 0);
  // A value wider than 16 bits must go out whole, neither masked nor refused.
  EXPECT_NE(bench_src_write_offset_dac(0x12345678), 0);
  EXPECT_NE(bench_src_write_compound_dac(3, 0x1234, 0xFFFF), 0);
  EXPECT_NE(bench_src_write_compound_dac(-7, 1, 2), 0);
  // The three arguments fill the first three words of a 16-byte block and the fourth is sent as
  // zero. The -7 travels as its 32-bit pattern, 0xFFFFFFF9.
  std::uint32_t ate[4] = {3, 0x1234, 0xFFFF, 0};
  std::uint32_t odd[4] = {static_cast<std::uint32_t>(-7), 1, 2, 0};
  EXPECT_EQ(sent(), word_command(18, 0x1) + word_command(18, 0x100) + word_command(18, 0x101) +
                        word_command(18, 0) + word_command(18, 0x101) + word_command(14, 0x8000) +
                        word_command(14, 0x12345678) + command(15, ate, 16) + command(15, odd, 16));
}

}  // namespace
