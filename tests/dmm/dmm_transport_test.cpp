// The voltmeter driver over the LXI socket and the USBTMC character device, against the
// simulated meter served on a loopback TCP port and on a pseudo-terminal, in the SCPI
// command set; and how each failure of those transports is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dmm/dmm.h"
#include "dmm/meter_model.h"
#include "platform/meter_io.h"
#include "platform/settings.h"
#include "support/capture.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using testsupport::meter_lines;
using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

using Lines = std::vector<std::string>;

const std::string SCPI_OPENS = "DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM,DMM,0,1.0>\n";
const Lines SCPI_INIT = {"W *RST",      "W *CLS",      "W *IDN?",           "R BENCHSIM,DMM,0,1.0",
                         "W CONF:VOLT:DC", "W TRIG:SOUR IMM", "W TRIG:COUN 1", "W SAMP:COUN 1",
                         "W SYST:ERR?", "R +0,\"No error\""};

// The meter lines after the first `from`.
Lines lines_from(const SimBench& bench, std::size_t from) {
  Lines lines = meter_lines(bench.log());
  return Lines(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
}

std::string meter_url() {
  const char* url = std::getenv(METER_VARIABLE);
  return url != nullptr ? url : "";
}

// Each test picks the meter's bus and model; the driver starts closed and ends closed.
class DmmTransportTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv(METER_MODEL_VARIABLE, "scpi", 1);
    dmm_initialised = 0;
    std::memset(dmm_reply, 0, sizeof dmm_reply);
  }
  void TearDown() override {
    StdoutCapture quiet;
    dmm_offline();
    unsetenv(METER_MODEL_VARIABLE);
  }
  std::string options(const std::string& more) const { return std::string("--meter-bus ") + GetParam() + " " + more; }
  // The name of a dropped stream's reason on this bus.
  std::string lost_reason() const {
    return std::string(GetParam()) == "tcp" ? "connection closed by the meter" : "device gone";
  }
};

TEST_P(DmmTransportTest, ScpiSessionSendsTheCommandsOfEachSetting) {
  SimBench bench(options("--meter-voltage 0.75"));
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  EXPECT_EQ(capture.finish(), SCPI_OPENS);
  EXPECT_EQ(meter_lines(bench.log()), SCPI_INIT);

  struct Case {
    double range;
    int nplc;
    double delay;
    int auto_zero;
    Lines lines;
  } cases[] = {
      {1.0, 5, 0.05, 0, {"W VOLT:DC:RANG 1.000000", "W VOLT:DC:NPLC 5", "W TRIG:DEL 0.050000", "W ZERO:AUTO ON"}},
      {10.0, 2, 0.01, 1, {"W VOLT:DC:RANG 10.000000", "W VOLT:DC:NPLC 2", "W TRIG:DEL 0.010000", "W ZERO:AUTO OFF"}},
  };
  // A stream does not wait for the meter to take a command: the reading after each
  // set-up shows that all of it arrived.
  for (const Case& c : cases) {
    std::size_t from = meter_lines(bench.log()).size();
    StdoutCapture quiet;
    dmm_configure(c.range, c.nplc, c.delay, c.auto_zero);
    double reading = dmm_read();
    EXPECT_EQ(quiet.finish(), "");
    Lines lines = lines_from(bench, from);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), c.lines);
    EXPECT_EQ(lines[4], "W READ?");
    EXPECT_EQ(std::string(dmm_reply), lines[5].substr(2));  // the line feed is the stream's, not the reply's
    EXPECT_EQ(reading, std::strtod(dmm_reply, nullptr));
    EXPECT_NEAR(reading, 0.75, 1e-5);
    EXPECT_EQ(bench.simulator().meter().range(), c.range);
    EXPECT_EQ(bench.simulator().meter().nplc(), c.nplc);
    EXPECT_EQ(bench.simulator().meter().delay(), c.delay);
    EXPECT_EQ(bench.simulator().meter().auto_zero(), c.auto_zero == 0);
  }

  StdoutCapture off;
  dmm_offline();
  EXPECT_EQ(off.finish(), "Taking DMM off-line\n");
}

// Today's command set is carried as well: the model and the transport are independent.
TEST_P(DmmTransportTest, DefaultModelOverTheStream) {
  setenv(METER_MODEL_VARIABLE, "default", 1);
  SimBench bench(options("--meter-voltage -0.25"));
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  dmm_configure(1.0, 2, 0.01, 0);
  double reading = dmm_read();
  EXPECT_EQ(capture.finish(), "DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\n");
  Lines lines = meter_lines(bench.log());
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7),
            Lines({"W RESET", "W PRESET NORM", "W END ON", "W ID?", "R BENCHSIM-DMM", "W DISP OFF", "W TARM HOLD"}));
  EXPECT_EQ(lines[11], "W TARM SGL");
  EXPECT_NEAR(reading, -0.25, 1e-6);
}

// Auto chooses the SCPI set from a four-field identification, today's from any other.
TEST_P(DmmTransportTest, AutoModelChoosesFromTheIdentification) {
  setenv(METER_MODEL_VARIABLE, "auto", 1);
  {
    SimBench bench(options("--meter-voltage 1"));
    StdoutCapture capture;
    ASSERT_EQ(dmm_init(), 0);
    EXPECT_EQ(capture.finish(), SCPI_OPENS);
    Lines expected = {"W *IDN?", "R BENCHSIM,DMM,0,1.0"};
    expected.insert(expected.end(), SCPI_INIT.begin(), SCPI_INIT.end());
    EXPECT_EQ(meter_lines(bench.log()), expected);
    StdoutCapture quiet;
    dmm_offline();
  }
  SimBench bench(options("--meter-fault garbage"));
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  EXPECT_EQ(capture.finish(), "DMM INIT\nDMM opens as device 1\nDMM ID: <NOT A NUMBER>\n");
  Lines lines = meter_lines(bench.log());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "W RESET");
}

// A model made here as data alone: SCPI in its long headers and without the reset, told
// from the built-in set by its identification's maker and model.
constexpr const char* LONG_IDENTIFY[] = {"*CLS\n", "*IDN?\n", nullptr};
constexpr const char* LONG_HOLD[] = {"CONFIGURE:VOLTAGE:DC\n", "TRIGGER:SOURCE IMMEDIATE\n", nullptr};
constexpr MeterModel LONG_SCPI = {
    .name = "long-scpi",
    .probe_reply = "BENCHSIM,DMM,*,*",
    .identify = LONG_IDENTIFY,
    .identification_end = '\n',
    .hold = LONG_HOLD,
    .range_format = "SENSE:VOLTAGE:DC:RANGE %f\n",
    .nplc_format = "SENSE:VOLTAGE:DC:NPLC %d\n",
    .delay_format = "TRIGGER:DELAY %f\n",
    .auto_zero_on = "SENSE:ZERO:AUTO ON\n",
    .auto_zero_off = "SENSE:ZERO:AUTO OFF\n",
    .trigger = "READ?\n",
    .error_query = "SYSTEM:ERROR?\n",
};

// Auto tries an added model's identification pattern before the built-in ones, and
// falls back to them when it does not match; the chosen model then sets up and reads.
TEST_P(DmmTransportTest, AutoChoosesAnAddedModelByItsIdentification) {
  setenv(METER_MODEL_VARIABLE, "auto", 1);
  struct Case {
    const char* probe_reply;
    Lines lines;  // after the probe and its reply, up to the reading
  } cases[] = {
      {"BENCHSIM,DMM,*,*",
       {"W *CLS", "W *IDN?", "R BENCHSIM,DMM,0,1.0", "W CONFIGURE:VOLTAGE:DC", "W TRIGGER:SOURCE IMMEDIATE",
        "W SYSTEM:ERROR?", "R +0,\"No error\"", "W SENSE:VOLTAGE:DC:RANGE 10.000000", "W SENSE:VOLTAGE:DC:NPLC 2",
        "W TRIGGER:DELAY 0.010000", "W SENSE:ZERO:AUTO OFF", "W READ?"}},
      {"OTHER,*,*,*",
       {"W *RST", "W *CLS", "W *IDN?", "R BENCHSIM,DMM,0,1.0", "W CONF:VOLT:DC", "W TRIG:SOUR IMM", "W TRIG:COUN 1",
        "W SAMP:COUN 1", "W SYST:ERR?", "R +0,\"No error\"", "W VOLT:DC:RANG 10.000000", "W VOLT:DC:NPLC 2",
        "W TRIG:DEL 0.010000", "W ZERO:AUTO OFF", "W READ?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe_reply);
    MeterModel model = LONG_SCPI;
    model.probe_reply = c.probe_reply;
    const MeterModel* added[] = {&model};
    use_extra_meter_models(added);
    SimBench bench(options("--meter-voltage 0.5"));
    StdoutCapture capture;
    int status = dmm_init();
    dmm_configure(10.0, 2, 0.01, DMM_AUTO_ZERO_OFF);
    double reading = dmm_read();
    dmm_offline();
    use_extra_meter_models({});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(capture.finish(), SCPI_OPENS + "Taking DMM off-line\n");
    Lines expected = {"W *IDN?", "R BENCHSIM,DMM,0,1.0"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    Lines lines = meter_lines(bench.log());
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_EQ(Lines(lines.begin(), lines.end() - 1), expected);
    EXPECT_NEAR(reading, 0.5, 1e-5);
    EXPECT_EQ(bench.simulator().meter().range(), 10.0);
    EXPECT_EQ(bench.simulator().meter().nplc(), 2.0);
    EXPECT_FALSE(bench.simulator().meter().auto_zero());
  }
}

// An unknown name is reported with the names of the models, and the default one used.
TEST_P(DmmTransportTest, UnknownModelNameFallsBackToTheDefault) {
  setenv(METER_MODEL_VARIABLE, "nosuch", 1);
  SimBench bench(options(""));
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  EXPECT_EQ(capture.finish(),
            "DMM INIT\nDMM opens as device 1\n"
            "Unknown meter model 'nosuch' (default, scpi or auto): using default\n"
            "DMM ID: <BENCHSIM-DMM>\n");
}

TEST_P(DmmTransportTest, MalformedRepliesStayWithinTheReplyBuffer) {
  SimBench bench(options("--meter-fault garbage"));
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  EXPECT_EQ(capture.finish(), "DMM INIT\nDMM opens as device 1\nDMM ID: <GARBLED IDENTIFICATION>\n");
  struct Case {
    double reading;
    std::size_t text_length;  // of dmm_reply as a C string
  } cases[] = {
      {-0.25, 1024},  // 1500 bytes: the first 1024, the rest dropped up to its line feed
      {5.0, 1},       // "5": not joined to the tail of the longer reply before
      {0.0, 2},       // binary bytes: 0xff 0xfe 0x00 ...
      {0.0, 22},      // "GARBLED IDENTIFICATION" again
      {0.0, 13},      // "NOT A NUMBER\r"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dmm_read(), c.reading);
    EXPECT_EQ(dmm_reply[DMM_REPLY_SIZE], '\0');
    EXPECT_EQ(std::strlen(dmm_reply), c.text_length);
  }
}

TEST_P(DmmTransportTest, MeterThatNeverAnswersTimesOut) {
  SimBench bench(options("--meter-fault timeout"));
  StdoutCapture capture;
  EXPECT_EQ(dmm_init(), 1);
  EXPECT_EQ(capture.finish(), "DMM INIT\nDMM opens as device 1\nError : Unable to read data from multimeter\nmeter " +
                                  meter_url() + ": time-out\nCleanup: Taking device off-line\n");
  EXPECT_EQ(dmm_initialised, 0);
  EXPECT_EQ(meter_lines(bench.log()), Lines({"W *RST", "W *CLS", "W *IDN?"}));
}

TEST_P(DmmTransportTest, MeterThatGoesAwayMidRunIsReportedOnce) {
  SimBench bench(options("--meter-fault drop --meter-voltage 2"));
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  dmm_configure(10.0, 2, 0.01, 0);
  double first = dmm_read();
  double second = dmm_read();
  double third = dmm_read();
  EXPECT_EQ(capture.finish(), SCPI_OPENS + "Error : Lost the multimeter\nmeter " + meter_url() + ": " + lost_reason() + "\n");
  EXPECT_NEAR(first, 2.0, 1e-5);
  EXPECT_EQ(second, 0.0);
  EXPECT_EQ(third, 0.0);
}

TEST_P(DmmTransportTest, AbsentMeterCannotBeOpened) {
  SimBench bench(options("--meter-fault absent"));
  std::string reason = std::string(GetParam()) == "tcp" ? "connection refused" : "no such device";
  StdoutCapture capture;
  EXPECT_EQ(dmm_init(), 1);
  EXPECT_EQ(capture.finish(), "DMM INIT\nUnable to open device\nmeter " + meter_url() + ": " + reason + "\n");
  EXPECT_EQ(dmm_initialised, 0);
  EXPECT_EQ(dmm_device, -1);
}

INSTANTIATE_TEST_SUITE_P(Bus, DmmTransportTest, ::testing::Values("tcp", "pty"));

// A URL the driver cannot use is reported as the meter that cannot be opened.
TEST(DmmTransportUrl, BadUrlsAreReportedWithTheirReason) {
  struct Case {
    const char* url;
    const char* reason;
  } cases[] = {
      {"serial:///dev/ttyS0", "unknown transport (gpib://, tcpip://HOST[:PORT], usbtmc:///dev/usbtmcN)"},
      {"tcpip://", "bad address (tcpip://HOST[:PORT])"},
      {"tcpip://127.0.0.1:99999", "bad address (tcpip://HOST[:PORT])"},
      {"tcpip://127.0.0.1:5x", "bad address (tcpip://HOST[:PORT])"},
      {"tcpip://[::1", "bad address (tcpip://HOST[:PORT])"},
      {"usbtmc://usbtmc0", "bad address (usbtmc:///dev/usbtmcN)"},
      {"usbtmc:///nonexistent/usbtmc0", "no such device"},
  };
  for (const Case& c : cases) {
    setenv(METER_VARIABLE, c.url, 1);
    StdoutCapture capture;
    EXPECT_EQ(dmm_init(), 1);
    EXPECT_EQ(capture.finish(), std::string("DMM INIT\nUnable to open device\nmeter ") + c.url + ": " + c.reason + "\n");
    dmm_read();  // nothing to read from: fails at once, reports nothing
    EXPECT_EQ(dmm_initialised, 0);
  }
  unsetenv(METER_VARIABLE);
}

// The words a stream's results are reported in; a character device that closes is
// "device gone" instead (MeterThatGoesAwayMidRunIsReportedOnce).
TEST(MeterStreamResult, EachHasTheWordsOfItsMessages) {
  struct Case {
    PlatMeterResult result;
    const char* text;
  } cases[] = {
      {PlatMeterResult::ok, "ok"},
      {PlatMeterResult::refused, "connection refused"},
      {PlatMeterResult::timed_out, "time-out"},
      {PlatMeterResult::no_host, "no such host"},
      {PlatMeterResult::no_device, "no such device"},
      {PlatMeterResult::closed, "connection closed by the meter"},
      {PlatMeterResult::unsupported, "not supported on this platform"},
      {PlatMeterResult::failed, "system error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(to_text(c.result), c.text);
}

// benchsim, as a user runs it, tells its command where the meter is.
TEST(BenchsimMeterBus, GivesItsCommandTheMetersUrl) {
  const char* show = "case \"$BENCHSOURCE_METER\" in"
                     " tcpip://127.0.0.1:[0-9]*) echo tcp;;"
                     " usbtmc://*/usbtmc0) test -c \"${BENCHSOURCE_METER#usbtmc://}\" && echo device;;"
                     " '') echo gpib;; *) echo \"$BENCHSOURCE_METER\";; esac";
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string output;
  } cases[] = {
      {{}, 0, "gpib\n"},
      {{"--meter-bus", "gpib"}, 0, "gpib\n"},
      {{"--meter-bus", "tcp"}, 0, "tcp\n"},
      {{"--meter-bus=pty"}, 0, "device\n"},
      {{"--meter-bus", "serial"}, 2, ""},
      {{"--meter-bus", "tcp", "--meter-port", "70000"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BENCHSIM_PATH};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", "sh", "-c", show});
    testsupport::ProcessResult result = testsupport::run_process(argv);
    EXPECT_EQ(result.status, c.status) << c.output;
    EXPECT_EQ(result.output, c.output);
  }
}

}  // namespace
