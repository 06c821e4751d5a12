// A whole diagnostics session (voltmeter reading, external calibration with the
// instrument's voltmeter requests, the basic tests, the output voltage tests) with a SCPI
// meter on the LXI socket and on the USBTMC stand-in gives what it gives with today's
// meter on the GPIB bus: the same console text but for the meter's identification, and
// for every setting and reading the SCPI command that stands for today's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using testsupport::meter_lines;

namespace {

using Lines = std::vector<std::string>;

const char* const SESSION = "17\n26,0\n7\n8,10\n99\n";

struct SessionRun {
  int status = -1;
  std::string output;
  Lines meter;
};

// benchtool -b 0 under benchsim (an uncalibrated board, so that the calibration shows)
// with the meter on `bus`.
SessionRun run_session(const std::string& bus, const std::map<std::string, std::string>& env) {
  static int counter = 0;
  std::string log = (std::filesystem::temp_directory_path() /
                     ("diag_meter." + std::to_string(::getpid()) + "." + std::to_string(counter++)))
                        .string();
  testsupport::ProcessResult result = testsupport::run_process(
      {BENCHSIM_PATH, "--fault", "uncalibrated", "--meter-bus", bus, "--log", log, "--", BENCHTOOL_PATH, "-b", "0"},
      SESSION, env);
  SessionRun run{result.status, result.output, meter_lines(testsupport::read_file(log))};
  std::filesystem::remove(log);
  return run;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The meter lines of today's set as the SCPI set says them; the initialisations of
// both sets are left out.
Lines in_scpi(const Lines& lines) {
  const std::pair<std::string, std::string> words[] = {
      {"W DCV ", "W VOLT:DC:RANG "}, {"W NPLC ", "W VOLT:DC:NPLC "}, {"W DELAY ", "W TRIG:DEL "},
      {"W AZERO ", "W ZERO:AUTO "},  {"W TARM SGL", "W READ?"},
  };
  const Lines initialisation = {"W RESET",      "W PRESET NORM",   "W END ON",      "W ID?",
                                "R BENCHSIM-DMM", "W DISP OFF",    "W TARM HOLD",   "W *RST",
                                "W *CLS",       "W *IDN?",         "R BENCHSIM,DMM,0,1.0", "W CONF:VOLT:DC",
                                "W TRIG:SOUR IMM", "W TRIG:COUN 1", "W SAMP:COUN 1", "W SYST:ERR?",
                                "R +0,\"No error\""};
  Lines result;
  for (std::string line : lines) {
    if (std::find(initialisation.begin(), initialisation.end(), line) != initialisation.end()) continue;
    for (const auto& [from, to] : words) {
      if (line.rfind(from, 0) == 0) line = to + line.substr(from.size());
    }
    result.push_back(line);
  }
  return result;
}

class DiagMeterTransport : public ::testing::TestWithParam<const char*> {};

TEST_P(DiagMeterTransport, SessionGivesTheVerdictsOfTheGpibMeter) {
  SessionRun reference = run_session("gpib", {});
  SessionRun scpi = run_session(GetParam(), {{"BENCHSOURCE_METER_MODEL", "scpi"}});
  EXPECT_EQ(reference.status, 0);
  EXPECT_EQ(scpi.status, reference.status);
  ASSERT_NE(reference.output.find("CALIBRATION PASSED\n"), std::string::npos);
  ASSERT_NE(reference.output.find("BASIC TESTING HAS PASSED\n"), std::string::npos);
  EXPECT_EQ(scpi.output,
            replaced(reference.output, "DMM ID: <BENCHSIM-DMM>\n", "DMM ID: <BENCHSIM,DMM,0,1.0>\n"));
  EXPECT_GT(reference.meter.size(), 1700u);
  EXPECT_EQ(in_scpi(scpi.meter), in_scpi(reference.meter));
}

INSTANTIATE_TEST_SUITE_P(Bus, DiagMeterTransport, ::testing::Values("tcp", "pty"));

}  // namespace
