// Serviced mode: after KVS_CMND_ENABLE_STDIO every command is followed by the IO
// service until the instrument ends it. The simulated instrument's jobs that need the
// host (console, files, voltmeter) run through it. One board serves the whole suite,
// since the mode lasts for the life of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "sim/core/instrument.h"
#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using namespace sourcetest;
using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

// Runs the instrument with host I/O enabled, so that the board can print on the console, read and
// write host files and ask for voltmeter readings while a command is in progress. Suite setup
// moves to a scratch directory, opens one simulated board and enables the mode; the tests then
// share that board, its log and its state. Each test looks at the log from its own mark onwards.
// Commands without a data reply end with the stop transfer defined here, which tells the host that
// the board needs nothing more.
const std::string STOP = words(0, "IN", {8, 0, 0});

class ServicedTest : public ::testing::Test {
 protected:
  // The order matters: the directory changes before the instrument can touch host files, and
  // capturing starts before the mode is enabled, because the greeting is printed only at that
  // moment. The board starts uncalibrated so that the calibration test has errors to correct.
  static void SetUpTestSuite() {
    work_ = std::filesystem::temp_directory_path() / ("serviced." + std::to_string(getpid()));
    std::filesystem::create_directories(work_);
    saved_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);  // the instrument's host files live here
    bench_ = new SimBench("--fault uncalibrated");
    StdoutCapture capture;
    ASSERT_EQ(bench_src_init(0), 0u);
    bench_src_command(KVS_CMND_ENABLE_STDIO, nullptr);
    greeting_ = capture.finish();
  }
  // Closes the instrument while its simulator still exists, and leaves the scratch directory
  // before deleting it.
  static void TearDownTestSuite() {
    StdoutCapture quiet;
    bench_src_close();
    delete bench_;
    std::filesystem::current_path(saved_dir_);
    std::filesystem::remove_all(work_);
  }
  // The log grows over the whole suite, so each test notes where its own part begins.
  void SetUp() override { mark_ = bench_->log().size(); }
  // In serviced mode each command returns only after the board's USBIO_STOP, so the
  // log is complete without a round trip.
  std::string sent() { return transfers(bench_->log().substr(mark_)); }
  sim::Instrument& instrument() { return bench_->board(0).instrument(); }

  static SimBench* bench_;
  static std::filesystem::path work_;
  static std::filesystem::path saved_dir_;
  static std::string greeting_;
  std::size_t mark_ = 0;
};

SimBench* ServicedTest::bench_ = nullptr;
std::filesystem::path ServicedTest::work_;
std::filesystem::path ServicedTest::saved_dir_;
std::string ServicedTest::greeting_;

TEST_F(ServicedTest, EnableStdioGreetsAndEveryCommandEndsWithTheStop) {
  EXPECT_TRUE(host_io_enabled);
  EXPECT_EQ(greeting_, "Enabling STDIO with Client\n<SRC> Bench source console connected to the host\n");
  const std::string text = "Bench source console connected to the host\n";
  // Takes the whole log, since the mode was enabled in suite setup, before this test's mark.
  std::string log = transfers(bench_->log());
  // The board announces a write of 43 bytes and sends the text; the host answers with the count,
  // and the stop follows. The text on the wire has no <SRC> prefix, so that is added on the host's
  // side.
  std::string enable = block(21, 28, 0) + words(0, "IN", {13, 1, static_cast<std::uint32_t>(text.size())}) +
                       line(0, "IN", text.data(), text.size()) +
                       words(0, "OUT", {14, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(text.size())}) +
                       STOP;
  EXPECT_NE(log.find(enable), std::string::npos) << log;

  StdoutCapture capture;
  EXPECT_EQ(bench_src_configure(KVS_HW_BANDWIDTH_LOW), 0u);
  EXPECT_EQ(bench_src_command(KVS_CMND_DISABLE_SERIAL_CLOCK, nullptr), 0);  // no success in serviced mode
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(sent(), word_command(13, 4) + STOP + block(21, 11, 0) + STOP);
}

TEST_F(ServicedTest, CommandsAnsweredWithDataGetNoStop) {
  AdcResults record = {0.0, 0, 0, 0, 10};
  bench_src_read_adc(&record);
  std::tm date = {};
  EXPECT_NE(bench_src_read_source_clock(&date), -1);
  std::string log = sent();
  // The data reply itself completes the exchange, so a stop must not appear after either command.
  EXPECT_EQ(log.find(STOP), std::string::npos) << log;
  EXPECT_EQ(log.substr(0, block(21, 16, 24).size()), block(21, 16, 24));
}

TEST_F(ServicedTest, SelfTestsAndDefaultFactorsReportOnTheConsole) {
  StdoutCapture capture;
  // The host prints the two plain headings, and lines with <SRC> come from the board. The
  // interrupt test goes out as a bare command and so has no heading.
  bench_src_core_timer_test();
  bench_src_serial_port_test();
  bench_src_command(KVS_CMND_TEST_EXT_IRQ, nullptr);
  // The host passes the type on unchecked; it is the board that rejects 5 and says so.
  bench_src_set_default_cal(5);
  EXPECT_EQ(capture.finish(),
            "CORE TIMER TEST\n<SRC> Core timer: 1000 ticks in 1.000 ms\n<SRC> CORE TIMER TEST PASSED\n"
            "SERIAL PORT TEST\n<SRC> Serial port loopback: 256 bytes sent, 256 received\n"
            "<SRC> SERIAL PORT TEST PASSED\n<SRC> EXT IRQ TEST PASSED\n<SRC> Unknown calibration type 5\n");
}

TEST_F(ServicedTest, BootFlashReadsTheNamedHostFile) {
  std::string image(10000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so the image contains zero
  // bytes and values above 127, which a text-mode or string-based transfer would damage.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // board asks for it.
  std::ofstream("boot image.ldr", std::ios::binary) << image;
  std::uint32_t checksum = 0;
  // Reading the bytes as unsigned keeps values above 127 from being added as negative numbers.
  for (unsigned char byte : image) checksum += byte;
  char sum[16];
  std::snprintf(sum, sizeof sum, "0x%08X", checksum);

  StdoutCapture capture;
  bench_src_update_boot_flash("boot image.ldr");
  // An empty name selects the default file, which does not exist in the scratch directory. The
  // comparison of the flash below also shows that this failed update left the first image in
  // place.
  bench_src_update_boot_flash("");
  EXPECT_EQ(capture.finish(), std::string("Update Boot Flash Memory with 'boot image.ldr'\n") +
                                  "<SRC> Programmed 10000 bytes from 'boot image.ldr' into boot flash, checksum " +
                                  sum + "\n" + "No file specified, DEFAULTING to 'benchsource.ldr'\n" +
                                  "<SRC> Cannot open 'benchsource.ldr': flash not updated\n");
  std::vector<std::uint8_t> flash = instrument().flash_image();
  EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
  // The initializer zeroes the rest of the array, so the comparison covers the padding of the
  // 256-byte block as well as the name.
  char name[256] = "boot image.ldr";
  std::string log = sent();
  EXPECT_EQ(log.substr(0, command(24, name, 256).size()), command(24, name, 256));
}

// The uncalibrated board asks the host's voltmeter for readings through the service and
// afterwards meets the output test limits; its factors then reach a host file.
TEST_F(ServicedTest, ExternalCalibrationThroughTheHostsVoltmeterAndUpload) {
  external_cal_available = true;  // as the host tool sets it
  StdoutCapture capture;
  EXPECT_EQ(bench_src_calibration(CAL_EXT), 0u);
  bench_src_command(KVS_CMND_UPLOAD_CAL_FACTORS, nullptr);
  std::string output = capture.finish();
  // This flag is global, so it is cleared again before other tests run.
  external_cal_available = false;
  EXPECT_NE(output.find("<SRC> EXTERNAL CALIBRATION\n<SRC>   Offset DAC: gain "), std::string::npos) << output;
  EXPECT_NE(output.find("<SRC> EXTERNAL CALIBRATION DONE\n<SRC> Calibration factors written to 'benchsource.cal'\n"),
            std::string::npos)
      << output;
  std::string log = sent();
  const std::string voltmeter_request = words(0, "IN", {20, 0, 0});
  std::size_t requests = 0;
  // Continues the search one character after each hit, so every request in the log is counted.
  for (std::size_t at = log.find(voltmeter_request); at != std::string::npos; at = log.find(voltmeter_request, at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 20u);  // 10 points, 2 readings each
  EXPECT_NE(bench_->log().find("METER W TARM SGL"), std::string::npos);

  sim::CalFactors factors = instrument().factors();
  std::ifstream file("benchsource.cal");
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first, "# bench source calibration factors: volts = gain * nominal + zero");
  std::string name;
  double gain = 0.0;
  double zero = 0.0;
  file >> name >> gain >> zero;
  EXPECT_EQ(name, "offset_dac");
  // The tight tolerance means the file must hold the factors with at least nine decimals or so,
  // not rounded for display.
  EXPECT_NEAR(gain, factors.offset_gain, 1e-9);
  EXPECT_NEAR(zero, factors.offset_zero, 1e-9);

  const double limits[7] = {0.000525, 0.000263, 0.000131, 0.00105, 0.000525, 0.000263, 0.000131};
  const double spans[7] = {10.0, 5.0, 2.5, 10.0, 10.0, 5.0, 2.5};
  capture = StdoutCapture();
  bench_src_configure(KVS_HW_CONNECT_OUTPUT);
  // Ranges 0 to 2 are measured on a single output, where any offset would add to the reading.
  bench_src_output_offset_voltage(0.0);
  for (int range = 0; range < 7; ++range) {
    // Jig position 0 measures the positive output and position 2 the difference between the two,
    // which is what ranges 3 to 6 specify.
    bench_src_test_jig_control(range >= 3 ? 2 : 0, true);
    // Both ends, zero and two points between; for range 0 that is -10, -3.33, 0, 5 and 10 V.
    for (double volts : {-spans[range], -spans[range] / 3, 0.0, spans[range] / 2, spans[range]}) {
      bench_src_output_voltage(static_cast<OUTPUT_RANGE_ENUM>(range), volts);
      // The meter can be read at once, because the command above returned only after the board's
      // stop.
      EXPECT_NEAR(instrument().meter_voltage(), volts, limits[range]) << "range " << range;
    }
  }
}

}  // namespace
