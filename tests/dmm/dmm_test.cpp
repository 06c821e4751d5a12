// The voltmeter driver against the simulated meter, through the GPIB library loaded by
// name (libbenchsim-gpib.so) and the simulator's GPIB socket.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dmm/dmm.h"
#include "platform/gpib.h"
#include "sim/core/meter.h"
#include "support/capture.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

// The descriptor number is part of this text, so a device left open by an earlier test in the same
// process could change it.
const std::string INIT_OUTPUT = "DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\n";
// These are seven meter lines, six writes and one reply. MenuReadInitialisesOnlyWhileClosed skips
// them by that number, so a command added here changes the offset there.
const std::string INIT_COMMANDS =
    "METER W RESET\n"
    "METER W PRESET NORM\n"
    "METER W END ON\n"
    "METER W ID?\n"
    "METER R BENCHSIM-DMM\n"
    "METER W DISP OFF\n"
    "METER W TARM HOLD\n";

// The meter's lines of the simulator log, from line `from` on.
std::string meter_log(const SimBench& bench, std::size_t from = 0) {
  std::istringstream in(bench.log());
  std::string text;
  std::size_t index = 0;
  for (std::string line; std::getline(in, line);) {
    // The index advances only on METER lines, because the prefix test comes first and cuts the
    // condition short. `from` therefore counts meter lines, not lines of the whole log, and fits
    // what meter_log_lines returns.
    if (line.rfind("METER ", 0) == 0 && index++ >= from) text += line + "\n";
  }
  return text;
}

// meter_log ends each line with a line feed, so counting those counts the lines. Taken before an
// action, the result is the `from` that later selects only what the action added.
std::size_t meter_log_lines(const SimBench& bench) {
  std::string text = meter_log(bench);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The text of the last reply the meter logged.
std::string last_reply(const SimBench& bench) {
  std::string text = meter_log(bench);
  std::size_t at = text.rfind("METER R ");
  if (at == std::string::npos) return "";
  // The 8 is the length of "METER R ". For "METER R 5" found at 0 the line feed is at 9, so the
  // length is 9 - 0 - 8 = 1 and the result is "5".
  return text.substr(at + 8, text.find('\n', at) - at - 8);
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// True when `got` is `want`; otherwise shows both on standard error.
bool same(const std::string& got, const std::string& want) {
  // Meant for the bodies run in a fresh process, where only the exit status carries the verdict.
  // The texts go to standard error because standard output is being captured.
  if (got == want) return true;
  std::fprintf(stderr, "got:\n%s\nwanted:\n%s\n", got.c_str(), want.c_str());
  return false;
}

// Runs `body` in a fresh copy of this test program, where no GPIB library has been
// loaded yet (once loaded it stays for the life of the process); it must return true.
#define EXPECT_IN_FRESH_PROCESS(body)                                                   \
  do {                                                                                  \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                     \
    EXPECT_EXIT(std::exit((body)() ? 0 : 1), ::testing::ExitedWithCode(0), "");         \
  } while (false)

// Every test starts with the driver closed and leaves no descriptor open.
class DmmTest : public ::testing::Test {
 protected:
  // The driver keeps its state in globals that outlive a test, so they are put back here;
  // otherwise a flag or reply from the test before would decide what the next one sees.
  void SetUp() override {
    dmm_initialised = 0;
    dmm_device = 0;
    std::memset(dmm_reply, 0, sizeof dmm_reply);
  }
  void TearDown() override {
    // Only a device the driver holds is released here. A test that opens one with ibdev itself,
    // and so leaves the flag at 0, has to call ibonl itself.
    if (dmm_initialised != 0) ibonl(dmm_device, 0);
    dmm_initialised = 0;
  }

  // dmm_init against `bench`, its output checked.
  void init_ready(const SimBench& bench) {
    // A failed ASSERT returns from this helper only, not from the test that called it. The log
    // comparison expects a bench that has not yet been spoken to, as it covers the meter's lines
    // from the first one.
    StdoutCapture capture;
    ASSERT_EQ(dmm_init(), 0);
    ASSERT_EQ(capture.finish(), INIT_OUTPUT);
    ASSERT_EQ(meter_log(bench), INIT_COMMANDS);
  }
};

TEST_F(DmmTest, InitAndConfigureWriteExactlyTheirCommandLines) {
  SimBench bench("--meter-voltage 1.5");
  init_ready(bench);
  EXPECT_EQ(dmm_initialised, 1);
  EXPECT_EQ(dmm_device, 1);
  EXPECT_TRUE(bench.simulator().meter().end_on());
  EXPECT_FALSE(bench.simulator().meter().display_on());

  // The last argument works as a switch for turning auto-zero off: 0 sends AZERO ON, and a nonzero
  // value, 1 or -3 here, sends AZERO OFF.
  struct Case {
    double range;
    int nplc;
    double delay;
    int auto_zero;
    const char* lines;
  } cases[] = {
      {1.0, 5, 0.05, 0, "METER W DCV 1.000000\nMETER W NPLC 5\nMETER W DELAY 0.050000\nMETER W AZERO ON\n"},
      {10.0, 2, 0.01, 1, "METER W DCV 10.000000\nMETER W NPLC 2\nMETER W DELAY 0.010000\nMETER W AZERO OFF\n"},
      {10.0, 10, 0.001, -3, "METER W DCV 10.000000\nMETER W NPLC 10\nMETER W DELAY 0.001000\nMETER W AZERO OFF\n"},
  };
  for (const Case& c : cases) {
    std::size_t from = meter_log_lines(bench);
    StdoutCapture capture;
    dmm_configure(c.range, c.nplc, c.delay, c.auto_zero);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(meter_log(bench, from), c.lines);
    // Exact comparison of doubles is fine here because 1.0 and 10.0 survive the six decimals of
    // the command text unchanged.
    EXPECT_EQ(bench.simulator().meter().range(), c.range);
    EXPECT_EQ(bench.simulator().meter().nplc(), c.nplc);
    EXPECT_EQ(bench.simulator().meter().auto_zero(), c.auto_zero == 0);
  }
}

TEST_F(DmmTest, ReadReturnsTheNumberTheMeterSent) {
  // The overload limit is 12 V on the 10 V range and 1.2 V on the 1 V range, so 11.9 is still
  // measured while 12.5 and -1.3 are not. The overload value is positive even for a negative
  // input, and it is compared with tolerance 0.
  struct Case {
    const char* volts;
    double range;
    double expected;
    double tolerance;
  } cases[] = {
      {"1.5", 10.0, 1.5, 1e-5},
      {"-0.25", 1.0, -0.25, 1e-6},
      {"11.9", 10.0, 11.9, 1e-5},
      {"12.5", 10.0, 1e38, 0.0},  // beyond 1.2 x range: the overload value
      {"-1.3", 1.0, 1e38, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volts);
    SimBench bench(std::string("--meter-voltage ") + c.volts);
    init_ready(bench);
    dmm_configure(c.range, 2, 0.01, 0);
    std::size_t from = meter_log_lines(bench);
    StdoutCapture capture;
    double reading = dmm_read();
    EXPECT_EQ(capture.finish(), "");
    // The meter adds noise, so the last digits cannot be predicted. The reply is taken from the
    // simulator's log, and the returned number must equal that text exactly; only the comparison
    // with the applied voltage needs a tolerance.
    std::string reply = last_reply(bench);
    EXPECT_EQ(meter_log(bench, from), "METER W TARM SGL\nMETER R " + reply + "\n");
    EXPECT_EQ(reading, std::strtod(reply.c_str(), nullptr));
    EXPECT_NEAR(reading, c.expected, c.tolerance);
    // The driver's buffer keeps the CR LF that the log leaves out. That is also why the byte count
    // below is two more than the logged text: 16 characters for "+1.500000000E+00", 18 bytes read.
    EXPECT_EQ(std::string(dmm_reply), reply + "\r\n");
    if (c.expected == 1e38) {
      EXPECT_EQ(reply, "+1.000000000E+38");
    }
    EXPECT_EQ(ibsta, GPIB_CMPL | GPIB_END);
    EXPECT_EQ(ibcntl, static_cast<long>(reply.size() + 2));
    // The next case builds a new bench and runs dmm_init again, while TearDown runs only once
    // after the last case, so the device has to be released here.
    ibonl(dmm_device, 0);
    dmm_initialised = 0;
  }
}

// The simulated meter hands out its malformed replies in a fixed order, and the identification
// read by dmm_init uses up the first. The cases below follow that order and cannot be rearranged
// or run singly.
TEST_F(DmmTest, MalformedRepliesNeverRunPastTheReplyBuffer) {
  SimBench bench("--meter-fault garbage");
  StdoutCapture capture;
  ASSERT_EQ(dmm_init(), 0);
  // An identification without CR is printed whole.
  EXPECT_EQ(capture.finish(), "DMM INIT\nDMM opens as device 1\nDMM ID: <GARBLED IDENTIFICATION>\n");
  struct Case {
    double reading;
    std::size_t text_length;  // of dmm_reply as a C string
  } cases[] = {
      {0.0, 14},      // "NOT A NUMBER\r\n"
      {-0.25, 1024},  // 1500 bytes without terminator: the first 1024 only
      {5.0, 1},       // "5" without CR LF: not joined to the tail of the longer reply before
      {0.0, 2},       // binary bytes: 0xff 0xfe 0x00 ...
      {0.0, 22},      // "GARBLED IDENTIFICATION" again
  };
  for (const Case& c : cases) {
    double reading = dmm_read();
    EXPECT_EQ(reading, c.reading);
    // The buffer has one byte more than DMM_REPLY_SIZE. That byte must stay zero, or the 1024
    // bytes of the long reply would have no end as a C string.
    EXPECT_EQ(dmm_reply[DMM_REPLY_SIZE], '\0');
    EXPECT_EQ(std::strlen(dmm_reply), c.text_length);
  }
}

TEST_F(DmmTest, MissingLibraryFailsEveryCallUntilItCanBeLoaded) {
  struct Case {
    const char* library;
    long code;
  } cases[] = {
      {"/nonexistent/libgpib.so.0", ENOENT},  // cannot be loaded
      {"libm.so.6", ENOSYS},                  // loads, but has no status variables
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    EXPECT_IN_FRESH_PROCESS([&] {
      // The variable must be set before the first GPIB call, since that call is what loads the
      // library.
      setenv("BENCHSOURCE_GPIB_LIBRARY", c.library, 1);
      StdoutCapture capture;
      int first = dmm_init();
      bool ok = same(capture.finish(), "DMM INIT\nUnable to open device\nibsta = 0x8000 iberr = 0\n");
      // After a failed load, ibcntl carries the system error code and dmm_device is -1, so the two
      // cases differ here although they print the same text.
      ok = ok && first == 1 && dmm_device == -1 && ibcntl == c.code;
      // Cleared so that the error bit checked next can come only from the new call, not from the
      // failed dmm_init.
      ibsta = 0;
      ok = ok && ibwrt(5, "X", 1) == GPIB_ERR && ibsta == GPIB_ERR;  // tried again, failed again
      StdoutCapture quiet;
      dmm_offline();
      ok = ok && same(quiet.finish(), "");
      // Same process, after several failures: a failed load must not be remembered, or this
      // dmm_init could not succeed.
      SimBench bench("--meter-voltage 2");  // now the library is there
      StdoutCapture second;
      ok = ok && dmm_init() == 0 && same(second.finish(), INIT_OUTPUT);
      // RTLD_NOLOAD gives a handle only if the library is already in the process, so this shows
      // that the successful init really went through the simulator's library.
      return ok && dlopen(SIM_GPIB_LIB_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    });
  }
}

TEST_F(DmmTest, OfflineWhileClosedMakesNoCall) {
  EXPECT_IN_FRESH_PROCESS([] {
    SimBench bench("--meter-voltage 1");
    // An arbitrary marker. GPIB calls store their status in ibsta, so finding the marker again
    // shows that none was made.
    ibsta = 0x1234;
    StdoutCapture capture;
    dmm_offline();
    // Asks whether the library is present without loading it. The answer means something only in a
    // fresh process, where no earlier test can have loaded it.
    bool loaded = dlopen(SIM_GPIB_LIB_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    return same(capture.finish(), "") && ibsta == 0x1234 && !loaded && meter_log_lines(bench) == 0;
  });
}

TEST_F(DmmTest, OfflineWhileReadyReleasesTheDevice) {
  SimBench bench("--meter-voltage 1");
  init_ready(bench);
  // Copied before going off-line so that the old descriptor can still be tried afterwards,
  // whatever the driver does with its own variable.
  int device = dmm_device;
  StdoutCapture capture;
  dmm_offline();
  // The second call finds the driver closed and prints nothing, which is why the expected output
  // has the message just once.
  dmm_offline();
  EXPECT_EQ(capture.finish(), "Taking DMM off-line\n");
  EXPECT_EQ(dmm_initialised, 0);
  ibwrt(device, "ID?\n", 4);
  // The error bit is checked before iberr, because EDVR is code 0 and would look the same as no
  // error on its own.
  EXPECT_EQ(ibsta & GPIB_ERR, GPIB_ERR);
  EXPECT_EQ(iberr, 0);  // EDVR: the descriptor is gone
  EXPECT_EQ(meter_log(bench), INIT_COMMANDS);
}

TEST_F(DmmTest, ReportErrorPrintsTheMnemonic) {
  // Device -1 means there is nothing to release, so no cleanup line follows. Codes 9, 13, 17, 18
  // and 19 lie inside the table but have empty names and print "()", whereas 21 and -4 lie outside
  // its 21 entries and print "unknown error".
  struct Case {
    int device;
    int error;
    const char* output;
  } cases[] = {
      {-1, 9, "Error : Step one\nibsta = 0x8100 iberr = 9 ()\n"},
      {-1, 13, "Error : Step one\nibsta = 0x8100 iberr = 13 ()\n"},
      {-1, 17, "Error : Step one\nibsta = 0x8100 iberr = 17 ()\n"},
      {-1, 18, "Error : Step one\nibsta = 0x8100 iberr = 18 ()\n"},
      {-1, 19, "Error : Step one\nibsta = 0x8100 iberr = 19 ()\n"},
      {-1, 0, "Error : Step one\nibsta = 0x8100 iberr = 0 (EDVR)\n"},
      {-1, 2, "Error : Step one\nibsta = 0x8100 iberr = 2 (ENOL)\n"},
      {-1, 14, "Error : Step one\nibsta = 0x8100 iberr = 14 (EBUS)\n"},
      {-1, 20, "Error : Step one\nibsta = 0x8100 iberr = 20 (ETAB)\n"},
      {-1, 21, "Error : Step one\nibsta = 0x8100 iberr = 21 (unknown error)\n"},
      {-1, -4, "Error : Step one\nibsta = 0x8100 iberr = -4 (unknown error)\n"},
  };
  for (const Case& c : cases) {
    // The report takes its numbers from these globals rather than from arguments, so a test can
    // pose as any failed call by setting them.
    ibsta = 0x8100;
    iberr = c.error;
    StdoutCapture capture;
    dmm_report_error(c.device, "Step one");
    EXPECT_EQ(capture.finish(), c.output);
    EXPECT_EQ(ibsta, 0x8100);  // no GPIB call was made
    EXPECT_EQ(iberr, c.error);
  }
  const char* expected[] = {"EDVR", "ECIC", "ENOL", "EADR", "EARG", "ESAC", "EABO", "ENEB", "EDMA", "", "EOIP",
                            "ECAP", "EFSO", "",     "EBUS", "ESTB", "ESRQ", "",     "",     "",     "ETAB"};
  // The table is indexed directly by error code, so the empty entries have to stay: dropping the
  // one at 9 would shift EOIP and all names after it.
  for (int i = 0; i < 21; ++i) EXPECT_STREQ(ni_error_mnemonics[i], expected[i]) << i;
}

TEST_F(DmmTest, ReportErrorWithADeviceTakesItOffline) {
  SimBench bench("--meter-voltage 1");
  // Opened directly, not through dmm_init, so the driver counts as closed and the report has to
  // act on the descriptor it is given.
  int device = ibdev(0, 22, 0, 12, 1, 0);
  ASSERT_EQ(ibsta & GPIB_ERR, 0);
  StdoutCapture capture;
  ibsta = 0x8100;
  iberr = 6;
  dmm_report_error(device, "Unable to read data from multimeter");
  // The printed status is the one set above, although releasing the device overwrites ibsta. The
  // report therefore has to print before it cleans up.
  EXPECT_EQ(capture.finish(),
            "Error : Unable to read data from multimeter\nibsta = 0x8100 iberr = 6 (EABO)\n"
            "Cleanup: Taking device off-line\n");
  EXPECT_EQ(ibsta, GPIB_CMPL);  // ibonl's status
  // Any call on the released descriptor must fail; this is the proof that the cleanup did more
  // than print its line.
  ibclr(device);
  EXPECT_EQ(ibsta & GPIB_ERR, GPIB_ERR);
}

// The two failures are reported differently. When the device cannot be opened there is nothing to
// release, so a short message without a mnemonic is enough; a failure in a later step goes through
// the full report and takes the device off-line.
TEST_F(DmmTest, InitFailuresReportTheStepAndLeaveTheDriverClosed) {
  struct Case {
    const char* options;
    bool simulator;
    const char* output;
  } cases[] = {
      {"--meter-fault absent", true,
       "DMM INIT\nDMM opens as device 1\nError : Unable to clear device\nibsta = 0x8100 iberr = 2 (ENOL)\n"
       "Cleanup: Taking device off-line\n"},
      {"", false, "DMM INIT\nUnable to open device\nibsta = 0x8000 iberr = 7\n"},  // no GPIB bus at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Held by pointer because only one case has a simulator, and it must live on past the if block
    // until dmm_init and the log check are done.
    std::unique_ptr<SimBench> bench;
    if (c.simulator) {
      bench = std::make_unique<SimBench>(c.options);
    } else {
      SimBench loader("--meter-voltage 0");  // so that the library is loaded at all
      // Opening and closing a device forces the library to load. The loader bench then ends with
      // this block, so dmm_init finds a loaded library but no simulator behind it.
      ibonl(ibdev(0, 22, 0, 12, 1, 0), 0);
    }
    StdoutCapture capture;
    EXPECT_EQ(dmm_init(), 1);
    EXPECT_EQ(capture.finish(), c.output);
    EXPECT_EQ(dmm_initialised, 0);
    if (bench) {
      EXPECT_EQ(meter_log(*bench), "");
    }
  }
}

// The writes succeed and only the read of the identification fails, so the log stops at ID? with
// no reply and without the DISP and TARM commands. Status 0xc100 is the error bit 0x8000, the
// time-out bit 0x4000 and the completion bit 0x0100.
TEST_F(DmmTest, InitAgainstAMeterThatNeverAnswers) {
  SimBench bench("--meter-fault timeout");
  StdoutCapture capture;
  EXPECT_EQ(dmm_init(), 1);
  EXPECT_EQ(capture.finish(),
            "DMM INIT\nDMM opens as device 1\nError : Unable to read data from multimeter\n"
            "ibsta = 0xc100 iberr = 6 (EABO)\nCleanup: Taking device off-line\n");
  EXPECT_EQ(dmm_initialised, 0);
  EXPECT_EQ(meter_log(bench), "METER W RESET\nMETER W PRESET NORM\nMETER W END ON\nMETER W ID?\n");
}

TEST_F(DmmTest, FailedReadGivesZeroNotTheEarlierReply) {
  SimBench bench("--meter-fault timeout");
  dmm_device = ibdev(0, 22, 0, 12, 1, 0);
  // Plants a valid reply as if left by an earlier reading. If the failed read parsed the buffer as
  // it stands, the result would be 9.0 instead of 0.
  std::strcpy(dmm_reply, "+9.000000000E+00\r\n");
  EXPECT_EQ(dmm_read(), 0.0);
  EXPECT_EQ(ibsta, GPIB_ERR | GPIB_TIMO | GPIB_CMPL);
  ibonl(dmm_device, 0);
}

TEST_F(DmmTest, MenuReadInitialisesOnlyWhileClosed) {
  {
    SimBench bench("--meter-voltage 3.25");
    StdoutCapture capture;
    dmm_menu_read();
    std::string first = capture.finish();
    EXPECT_EQ(first, INIT_OUTPUT + "Voltmeter Init returns 0\nVoltmeter Reads " +
                         printed("%12.9f", std::strtod(last_reply(bench).c_str(), nullptr)) + "\n");
    // Offset 7 skips the lines of INIT_COMMANDS. This has to be checked before the second reading,
    // which adds to the log and changes what last_reply returns.
    EXPECT_EQ(meter_log(bench, 7),
              "METER W DCV 10.000000\nMETER W NPLC 2\nMETER W DELAY 0.010000\nMETER W AZERO ON\n"
              "METER W TARM SGL\nMETER R " + last_reply(bench) + "\n");
    StdoutCapture again;
    // The driver is now ready, so neither the init messages nor the "Init returns" line may appear
    // again.
    dmm_menu_read();
    EXPECT_EQ(again.finish(),
              "Voltmeter Reads " + printed("%12.9f", std::strtod(last_reply(bench).c_str(), nullptr)) + "\n");
    ibonl(dmm_device, 0);
    dmm_initialised = 0;
  }
  {
    // A failed init does not stop the configuration and the reading.
    SimBench bench("--meter-fault absent");
    // The device was already released by the failed init, so the read fails and yields zero. The
    // second blank before the number comes from the field width: 0.000000000 has 11 characters and
    // the field 12.
    StdoutCapture capture;
    dmm_menu_read();
    EXPECT_EQ(capture.finish(),
              "DMM INIT\nDMM opens as device 1\nError : Unable to clear device\nibsta = 0x8100 iberr = 2 (ENOL)\n"
              "Cleanup: Taking device off-line\nVoltmeter Init returns 1\nVoltmeter Reads  0.000000000\n");
  }
}

TEST_F(DmmTest, CommandThatDoesNotFitIsNotSent) {
  SimBench bench("--meter-voltage 1");
  init_ready(bench);
  std::size_t from = meter_log_lines(bench);
  StdoutCapture capture;
  // Two to the power 200 prints as 61 digits plus a point and six decimals, too long for the
  // command buffer. The message shows only the first 20 characters, and the three remaining
  // settings are still sent.
  dmm_configure(std::ldexp(1.0, 200), 2, 0.5, 0);  // 61 digits
  EXPECT_EQ(capture.finish(), "DMM command too long, not sent: DCV 1606938044258990...\n");
  EXPECT_EQ(meter_log(bench, from), "METER W NPLC 2\nMETER W DELAY 0.500000\nMETER W AZERO ON\n");
  EXPECT_EQ(bench.simulator().meter().range(), 0.0);  // the range PRESET NORM left
}

TEST_F(DmmTest, MeterErrorsShowAsServiceRequest) {
  SimBench bench("--meter-voltage 1");
  init_ready(bench);
  EXPECT_EQ(ibsta & GPIB_RQS, 0);
  // The bus transfer itself works; it is the meter that rejects the value. The driver prints
  // nothing about it, so the sign is the service request bit in ibsta, which stays set through the
  // later commands of the same set-up.
  dmm_configure(5000.0, 2, 0.01, 0);  // no such range
  EXPECT_EQ(ibsta & GPIB_RQS, GPIB_RQS);
  EXPECT_EQ(bench.simulator().meter().error(), sim::Meter::ERROR_BAD_PARAMETER);

  char reply[64] = {};
  ibwrt(dmm_device, "ERR?\n", 5);
  // One byte is held back because ibrd adds no terminator; the zeroed last byte ends the string.
  ibrd(dmm_device, reply, sizeof reply - 1);
  EXPECT_STREQ(reply, "2,PARAMETER OUT OF RANGE\r\n");
  EXPECT_EQ(ibsta, GPIB_CMPL | GPIB_END);  // read out: the request is withdrawn

  ibwrt(dmm_device, "VOLTS PLEASE\n", 13);
  EXPECT_EQ(ibsta, GPIB_CMPL | GPIB_RQS);
  EXPECT_EQ(bench.simulator().meter().error(), sim::Meter::ERROR_UNKNOWN_COMMAND);
}

// The library's own contract, through the loader: at most count bytes, no terminator,
// END with the message's last byte, the rest kept for the next read.
TEST_F(DmmTest, ReadsFollowTheNiContract) {
  SimBench bench("--meter-voltage 1");
  int ud = ibdev(0, 22, 0, 9, 1, 0);  // 100 ms time-out
  ASSERT_EQ(ibsta, GPIB_CMPL);
  ibwrt(ud, "TARM HOLD\nEND ON\nID?\n", 21);
  EXPECT_EQ(ibcntl, 21);
  // The 14 bytes of "BENCHSIM-DMM" with CR LF are fetched in pieces of 5, 7 and 2. A read that
  // fills its count before the message ends completes without END, and only the piece holding the
  // last byte reports it, even though 100 bytes were asked for.
  struct Step {
    long count;
    const char* bytes;
    int status;
  } steps[] = {
      {5, "BENCH", GPIB_CMPL},
      {7, "SIM-DMM", GPIB_CMPL},
      {100, "\r\n", GPIB_CMPL | GPIB_END},
      {100, "", GPIB_ERR | GPIB_TIMO | GPIB_CMPL},  // nothing more to say
  };
  for (const Step& step : steps) {
    char buffer[128];
    // The filler makes an added terminator or a surplus byte visible: the position just after the
    // expected bytes must still hold '#'.
    std::memset(buffer, '#', sizeof buffer);
    ibrd(ud, buffer, step.count);
    std::size_t length = std::strlen(step.bytes);
    EXPECT_EQ(std::string(buffer, length), step.bytes);
    EXPECT_EQ(buffer[length], '#');
    EXPECT_EQ(ibsta, step.status);
    EXPECT_EQ(ibcntl, static_cast<long>(length));
  }
  EXPECT_EQ(iberr, 6);  // EABO

  // Without END ON the read cannot tell the message is over and runs into the time-out.
  ibwrt(ud, "END OFF\nID?\n", 12);
  char buffer[128] = {};
  // The data arrives in full although the call reports an error, so a time-out does not mean that
  // nothing was read; ibcntl gives the 14 bytes received.
  ibrd(ud, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "BENCHSIM-DMM\r\n");
  EXPECT_EQ(ibsta, GPIB_ERR | GPIB_TIMO | GPIB_CMPL);
  EXPECT_EQ(ibcntl, 14);

  // A device at an address where nothing listens.
  int nobody = ibdev(0, 5, 0, 9, 1, 0);
  // Opening a device at an empty address succeeds, and the missing listener shows only at the
  // first write. A wrong board number, tried below, already fails in ibdev.
  ibwrt(nobody, "ID?\n", 4);
  EXPECT_EQ(ibsta, GPIB_ERR | GPIB_CMPL);
  EXPECT_EQ(iberr, 2);  // ENOL
  ibonl(nobody, 0);
  ibdev(1, 22, 0, 9, 1, 0);
  EXPECT_EQ(iberr, 7);  // ENEB: there is one board
  ibonl(ud, 0);
}

// The meter itself: resolution per range, overload and noise.
TEST(Meter, ReadingTextShowsTheRangesResolution) {
  // The digits kept depend on range and integration time: 2 cycles on the 1 V range round
  // 1.123456789 to 1.1234568, while 0.5 cycles on the 10 V range keep five decimals. Exactly 12.0
  // on the 10 V range is still a reading and 12.0001 is overload, as is a value that is not a
  // number. Negative zero is shown with a plus sign.
  struct Case {
    double volts, range, nplc;
    const char* text;
  } cases[] = {
      {1.5, 10, 2, "+1.500000000E+00"},
      {1.123456789, 1, 2, "+1.123456800E+00"},
      {1.23456789, 1, 2, "+1.000000000E+38"},
      {5.55555555, 10, 0.5, "+5.555560000E+00"},
      {0.0123456789, 0.1, 100, "+1.234567900E-02"},
      {-0.0, 1, 1, "+0.000000000E+00"},
      {12.0, 10, 2, "+1.200000000E+01"},
      {12.0001, 10, 2, "+1.000000000E+38"},
      {-12.5, 10, 2, "+1.000000000E+38"},
      {NAN, 10, 2, "+1.000000000E+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::Meter::format_reading(c.volts, c.range, c.nplc), c.text) << c.volts;
}

TEST(Meter, NoiseShrinksWithIntegrationTime) {
  sim::SimLog log;
  // The source is a constant 1 V, so whatever varies between readings is the meter's own noise.
  sim::Meter meter([] { return 1.0; }, log);
  // Returns the standard deviation of 400 single readings, as the root of the mean square less the
  // squared mean. TARM HOLD comes first so that each TARM SGL yields one reading for talk to
  // fetch.
  auto spread = [&](const char* nplc) {
    std::string command = std::string("DCV 10\nTARM HOLD\nNPLC ") + nplc + "\n";
    meter.write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), true);
    double sum = 0, squares = 0;
    const int n = 400;
    for (int i = 0; i < n; ++i) {
      meter.write(reinterpret_cast<const std::uint8_t*>("TARM SGL\n"), 9, true);
      bool end = false;
      // Subtracting the known 1 V first keeps the sums tiny; otherwise deviations of about a
      // microvolt would be sought in the difference of two numbers close to 1.
      double v = std::strtod(meter.talk(64, &end).c_str(), nullptr) - 1.0;
      sum += v;
      squares += v * v;
    }
    return std::sqrt(squares / n - (sum / n) * (sum / n));
  };
  double short_time = spread("1");
  double long_time = spread("100");
  EXPECT_GT(short_time, 0.5e-6);
  EXPECT_LT(short_time, 2e-6);
  // Integrating a hundred times longer must cut the spread to less than a fifth. The bounds are
  // loose because both spreads are estimates from random samples.
  EXPECT_LT(long_time, short_time / 5);
}

}  // namespace

namespace {

// benchsim, as a user runs it, hands its command the library beside it and the socket.
TEST(Benchsim, GivesItsCommandTheGpibLibraryAndSocket) {
  // Without an option the library is the simulator's own, while a path given by the user is passed
  // on unchanged. A bad option value ends with status 2 and empty output, which shows that the
  // command was never started.
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string output;
  } cases[] = {
      {{"--meter-voltage", "1"}, 0, std::string(SIM_GPIB_LIB_PATH) + "\nsocket\n"},
      {{"--meter-fault", "absent"}, 0, std::string(SIM_GPIB_LIB_PATH) + "\nsocket\n"},
      {{"--gpib-library", "/opt/gpib/libother.so"}, 0, "/opt/gpib/libother.so\nsocket\n"},
      {{"--meter-fault", "smoke"}, 2, ""},
      {{"--meter-voltage", "1V"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BENCHSIM_PATH};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // What follows "--" is the command to run. Its last part prints "socket" only if the path
    // names a real socket, and as that part also sets the shell's exit status, a missing socket
    // fails both checks below.
    argv.insert(argv.end(), {"--", "sh", "-c",
                             "printenv BENCHSOURCE_GPIB_LIBRARY; test -S \"$BENCHSIM_GPIB_SOCKET\" && echo socket"});
    testsupport::ProcessResult result = testsupport::run_process(argv);
    // The second option word labels a failure, so each case needs at least two entries in its
    // options.
    EXPECT_EQ(result.status, c.status) << c.options[1];
    EXPECT_EQ(result.output, c.output) << c.options[1];
  }
}

}  // namespace
