// The diagnostics program as an operator runs it: benchtool -b under the simulator with
// a scripted console session; whole output and the exchanges in the simulator's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diag_texts.h"
#include "support/files.h"
#include "support/process.h"

using diagtest::CONFIG_TABLE;
using diagtest::OPTIONS;
using diagtest::RANGE_TABLE;
using testsupport::read_file;

namespace {

const char* const PROMPT = "\nEnter Command\n";
const char* const QUIT = "QUITTING DIAGNOSTICS\n";

struct Session {
  int status = -1;
  std::string start;  // what the program prints before its first prompt
  std::string loop;   // the first prompt and all that follows, without the tool's final line feed
  std::string log;    // the simulator's log
};

// benchtool -b 0 under benchsim with `options`, fed `input` on the console.
Session run_session(const std::string& input, const std::string& options = "") {
  static int counter = 0;
  std::string log_path = (std::filesystem::temp_directory_path() /
                          ("diag_session." + std::to_string(::getpid()) + "." + std::to_string(counter++)))
                             .string();
  testsupport::ProcessResult result = testsupport::run_benchtool("--log " + log_path + " " + options, "-b 0", input);
  Session session;
  session.status = result.status;
  session.log = read_file(log_path);
  std::filesystem::remove(log_path);
  std::string output = result.output;
  // The tool frames every run with a line feed before its first switch and after its last.
  EXPECT_EQ(output.substr(0, 1), "\n");
  EXPECT_EQ(output.substr(output.empty() ? 0 : output.size() - 1), "\n");
  if (output.size() >= 2) output = output.substr(1, output.size() - 2);
  std::size_t first_prompt = output.find(PROMPT);
  session.start = output.substr(0, first_prompt);
  session.loop = first_prompt == std::string::npos ? "" : output.substr(first_prompt);
  return session;
}

std::string prompted(std::initializer_list<std::string> replies) {
  std::string text;
  for (const std::string& reply : replies) text += PROMPT + reply;
  return text;
}

const std::string FIRMWARE_REPORT =
    "Firmware version: 1.0.0 (simulated)\n"
    "Build date:       Dec 22 2026\n"
    "Build time:       17:54:00\n"
    "Target processor: ADSP-BF548\n"
    "Application name: Bench Source Simulator\n";

const std::string STDIO_ENABLED =
    "Enabling STDIO with Client\n"
    "<SRC> Bench source console connected to the host\n";

// One instrument command as the host sent it.
struct Exchange {
  std::uint32_t code;
  std::string block;  // its parameter block in hex; empty when none followed
  bool serviced;      // the instrument ended a service session before the next command
};

const char* const ANY_BLOCK = "*";  // an expected block that only has to be there

bool operator==(const Exchange& seen, const Exchange& expected) {
  bool block_matches = expected.block == ANY_BLOCK ? !seen.block.empty() : seen.block == expected.block;
  return seen.code == expected.code && block_matches && seen.serviced == expected.serviced;
}

std::ostream& operator<<(std::ostream& out, const Exchange& e) {
  return out << "{" << e.code << ", \"" << e.block << "\", " << (e.serviced ? "serviced" : "direct") << "}";
}

std::uint32_t word_at(const std::string& hex, std::size_t index) {
  std::uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte) {
    value = value << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(index * 8 + byte * 2, 2), nullptr, 16));
  }
  return value;
}

// The instrument commands (USB command 21) of board 0 from the first KVS_CMND_ENABLE_STDIO on.
std::vector<Exchange> instrument_commands(const std::string& log) {
  constexpr std::uint32_t USB_CMND_BENCH_SOURCE = 21;
  constexpr std::uint32_t ENABLE_STDIO = 28;
  constexpr std::uint32_t READ_SOURCE_CLOCK = 23;
  std::vector<Exchange> commands;
  std::istringstream lines(log);
  bool block_due = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string board, direction, hex;
    std::size_t length = 0;
    if (!(fields >> board >> direction >> length >> hex) || board != "B0") continue;
    if (direction == "OUT" && length == 12 && word_at(hex, 0) == USB_CMND_BENCH_SOURCE) {
      std::uint32_t code = word_at(hex, 1);
      if (commands.empty() && code != ENABLE_STDIO) continue;
      commands.push_back({code, "", false});
      // The clock read announces 12 bytes but sends none; every other announced size follows.
      block_due = word_at(hex, 2) != 0 && code != READ_SOURCE_CLOCK;
    } else if (direction == "OUT" && block_due) {
      commands.back().block = hex;
      block_due = false;
    } else if (direction == "IN" && length == 12 && !commands.empty() && hex == "080000000000000000000000") {
      commands.back().serviced = true;
    }
  }
  return commands;
}

std::string unknown(int number) {
  char line[128];
  std::snprintf(line, sizeof line, "Unknown Command <%d> : For Usage <0>,  to QUIT <99> \n", number);
  return line;
}

// The meter commands and replies of a session, in order.
std::vector<std::string> meter_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("METER ", 0) == 0) lines.push_back(line.substr(6));
  }
  return lines;
}

int count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

const std::string METER_OPENS = "DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\n";
const std::string METER_OFF = "Taking DMM off-line\n";
const std::string WARMUP_BANNER =
    "*********************************************************\n"
    "*********** SOURCE WARMUP TEST **************************\n"
    "*********************************************************\n";

// A result line of the functional tests: label, measured value, limits, verdict, unit.
const std::regex RESULT_LINE("(.{29})[+-][0-9]\\.[0-9]{3}e[+-][0-9]{2} \\[[^\\]]*\\] ([PF]) .*");

// The output with every passing result line left out and every failing one cut to its
// label and verdict, and the number of passing lines.
struct Summary {
  std::string text;
  int passed = 0;
};

Summary summarise(const std::string& output) {
  Summary summary;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, RESULT_LINE)) {
      summary.text += line + "\n";
    } else if (match[2] == "P") {
      ++summary.passed;
    } else {
      std::string label = match[1];
      summary.text += label.substr(0, label.find_last_not_of(' ') + 1) + " F\n";
    }
  }
  return summary;
}

TEST(DiagSession, StartsWithBannerFirmwareReportServicedModeAndOptions) {
  Session session = run_session("99\n");
  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.start,
            "*********************************************************\n"
            "********   Bench Source Diagnostic Program    ***********\n"
            "*********************************************************\n\n" +
                FIRMWARE_REPORT + STDIO_ENABLED + OPTIONS);
  EXPECT_EQ(session.loop, prompted({QUIT}));
  EXPECT_EQ(instrument_commands(session.log), (std::vector<Exchange>{{28, "", true}}));
}

// Every command that goes through the instrument command channel returns only after
// the instrument has ended its service session; the ADC and clock reads are exchanges
// of their own. The parameter blocks carry the arguments as typed.
TEST(DiagSession, EveryInstrumentCommandIsFollowedByItsServiceSession) {
  Session session = run_session(
      "2,1,1\n3\n5\n6\n9,1,2,3,4,5\n10,1,2,3,4,5,6,7\n11\n12,1\n13,5\n14,0x8000\n15,1,100,200\n16,150000\n"
      "18,1,1\n19,0,1.5\n20,0.25\n21,0.5,1.5,4,2,0\n22\n23\n24\n25,1\n26,1\n27\n28\n99\n");
  EXPECT_EQ(session.status, 0);
  std::vector<Exchange> commands = instrument_commands(session.log);
  ASSERT_EQ(commands.size(), 24u) << session.log;
  std::string file_block = "62656e6368736f757263652e6c6472" + std::string(2 * (256 - 15), '0');  // benchsource.ldr
  std::vector<Exchange> expected = {
      {28, "", true},
      {2, "0100000001000000", true},
      {3, "0000000001000000020000000300000004000000050000000600000007000000", true},
      {5, "", true},
      {6, "", true},
      {9, "00000000000000000100000002000000030000000400000005000000", true},
      {10, "01000000020000000300000004000000050000000600000007000000", true},
      {11, "", true},
      {12, "01000000", true},
      {13, "05000000", true},
      {14, "00000000", true},  // 0x8000 is read as 0: the number stops at the x
      {15, "0100000064000000c800000000000000", true},
      {16, "0000000000000000000000000000000000000000f0490200", false},
      {18, "01010000", true},
      {19, ANY_BLOCK, true},
      {20, ANY_BLOCK, true},
      {21, ANY_BLOCK, true},
      {22, ANY_BLOCK, true},
      {23, "", false},
      {24, file_block, true},
      {25, "01000000", true},
      {26, "01000000", true},
      {27, "", true},
      {28, "", true},
  };
  EXPECT_EQ(commands, expected);
}

TEST(DiagSession, CommandOutputs) {
  struct Case {
    const char* name;
    std::string input;
    std::string loop;
  } cases[] = {
      {"28 is accepted though the list does not show it", "28\n99\n", prompted({STDIO_ENABLED, QUIT})},
      {"the firmware report again", "1\n99\n", prompted({FIRMWARE_REPORT, QUIT})},
      {"24 alone passes an empty name", "24\n99\n",
       prompted({"No file specified, DEFAULTING to 'benchsource.ldr'\n"
                 "<SRC> Cannot open 'benchsource.ldr': flash not updated\n",
                 QUIT})},
      {"the clock of a fresh source", "23\n99\n",
       prompted({"SOURCE TIME STAMP: Thu Jan  1 00:00:00 1970\n\n", QUIT})},
  };
  for (const Case& c : cases) {
    Session session = run_session(c.input);
    EXPECT_EQ(session.loop, c.loop) << c.name;
  }
}

TEST(DiagSession, AdcReadOfTheLargestCount) {
  Session session = run_session("16,150000\n99\n");
  std::regex expected("\nEnter Command\nADC RESULTS\\[150000\\]: Min -?[0-9]+ Max -?[0-9]+ Avg +-?[0-9]+\\.[0-9]{2}\n"
                      "\nEnter Command\nQUITTING DIAGNOSTICS\n");
  EXPECT_TRUE(std::regex_match(session.loop, expected)) << session.loop;
}

TEST(DiagLoop, ScriptedInputsGiveExactlyTheirLines) {
  std::string bad_0 = "Bad Number to Average 0\n";
  struct Case {
    const char* name;
    std::string input;
    std::string loop;
  } cases[] = {
      {"a first word without a number quits at once", "quit\n13,99\n", prompted({QUIT})},
      {"the end of the input quits", "", prompted({QUIT})},
      {"the end of the input after commands quits", "13,99", prompted({CONFIG_TABLE, QUIT})},
      {"numbers without an action", "100\n50\n-1\n29\n98\n99\n",
       prompted({unknown(100), unknown(50), unknown(-1), unknown(29), unknown(98), QUIT})},
      {"configuration table, and a refused code prints nothing", "13,99\n13,42\n99\n",
       prompted({CONFIG_TABLE, "", QUIT})},
      {"selectors outside 0 to 10 print the table", "8,11\n8,99\n8,-1\n99\n",
       prompted({RANGE_TABLE, RANGE_TABLE, RANGE_TABLE, QUIT})},
      {"numbers to average outside 1 to 150000", "16,0\n16,150001\n99\n",
       prompted({bad_0, "Bad Number to Average 150001\n", QUIT})},
      {"never-set arguments start at 0", "16\n99\n", prompted({bad_0, QUIT})},
      {"a word without a number repeats the command with its arguments", "16,150001\nagain\n13,99\n+\n99\n",
       prompted({"Bad Number to Average 150001\n", "Bad Number to Average 150001\n", CONFIG_TABLE, CONFIG_TABLE,
                 QUIT})},
      {"left-out arguments keep their values", "13,99\n13\n13,\n99\n",
       prompted({CONFIG_TABLE, CONFIG_TABLE, CONFIG_TABLE, QUIT})},
      {"one word per command, blanks and line feeds alike", "  13,99 8,11\t\t99 13,99\n",
       prompted({CONFIG_TABLE, RANGE_TABLE, QUIT})},
      {"the option list again", "0\n99\n", prompted({OPTIONS, QUIT})},
      {"the warm-up's count is checked before the meter is touched", "4\n4,10000\n99\n",
       prompted({WARMUP_BANNER + "CYCLE COUNT 0 NOT VALID\n", WARMUP_BANNER + "CYCLE COUNT 10000 NOT VALID\n", QUIT})},
      {"99 with arguments still quits", "99,1,2\n13,99\n", prompted({QUIT})},
      // A word is cut at 63 characters and its tail dropped; the tail must not come back
      // as a command (here it would repeat 13 and print the table twice).
      {"an overlong word", "13,99" + std::string(58, 'x') + "tail99\n", prompted({CONFIG_TABLE, QUIT})},
  };
  for (const Case& c : cases) {
    Session session = run_session(c.input);
    EXPECT_EQ(session.loop, c.loop) << c.name;
  }
}

TEST(DiagLoop, RefusedConfigurationCodeSendsNothing) {
  Session session = run_session("13,42\n13,-1\n13,10\n99\n");
  EXPECT_EQ(session.loop, prompted({"", "", "", QUIT}));
  // Nothing after the start: no configuration command went out.
  EXPECT_EQ(instrument_commands(session.log), (std::vector<Exchange>{{28, "", true}}));
}


TEST(DiagWarmup, ReadingsEqualToTheReferenceWithoutAMeter) {
  // Without a meter every reading is 0.0, so each one equals the reference exactly; the
  // test carries on, as a missing meter is not detected. A negative count runs one step.
  struct Case {
    const char* input;
    const char* testing;
    int steps;
  } cases[] = {
      {"4,3,0\n99\n", "TESTING 3 CYCLES EVERY 0S TAKES 0.000000 MINUTES\n", 3},
      {"4,-2,0\n99\n", "TESTING -2 CYCLES EVERY 0S TAKES 0.000000 MINUTES\n", 1},
  };
  for (const Case& c : cases) {
    Session session = run_session(c.input, "--meter-fault absent");
    std::string steps;
    for (int step = 0; step < c.steps; ++step) {
      char line[64];
      std::snprintf(line, sizeof line, "STEP %4d TIME  0\\.0(00|17) ERROR  0\\.000 mV\n", step);
      steps += line;
    }
    std::regex expected(std::string("\nEnter Command\n") + "\\*{57}\n\\*{11} SOURCE WARMUP TEST \\*{26}\n\\*{57}\n" +
                        c.testing +
                        "DMM INIT\nDMM opens as device 1\nError : Unable to clear device\n"
                        "ibsta = 0x8100 iberr = 2 \\(ENOL\\)\nCleanup: Taking device off-line\n"
                        "NULL VOLTAGE  0\\.000000000\n" +
                        steps + "\nEnter Command\nQUITTING DIAGNOSTICS\n");
    EXPECT_TRUE(std::regex_match(session.loop, expected)) << c.input << session.loop;
  }
}

TEST(DiagWarmup, ConfiguresTheMeterAndReadsOncePerStep) {
  Session session = run_session("4,3,0\n99\n");
  std::regex step("STEP    [0-2] TIME  0\\.0(00|17) ERROR +-?[0-9]+\\.[0-9]{3} mV\n");
  std::string loop = session.loop;
  std::string head = std::string(PROMPT) + WARMUP_BANNER + "TESTING 3 CYCLES EVERY 0S TAKES 0.000000 MINUTES\n" +
                     METER_OPENS;
  ASSERT_EQ(loop.substr(0, head.size()), head) << loop;
  std::istringstream rest(loop.substr(head.size()));
  std::string line;
  std::getline(rest, line);
  EXPECT_TRUE(std::regex_match(line, std::regex("NULL VOLTAGE +-?[0-9]+\\.[0-9]{9}"))) << line;
  for (int i = 0; i < 3; ++i) {
    std::getline(rest, line);
    EXPECT_TRUE(std::regex_match(line + "\n", step)) << line;
  }
  std::string tail((std::istreambuf_iterator<char>(rest)), std::istreambuf_iterator<char>());
  EXPECT_EQ(tail, prompted({QUIT + METER_OFF}));
  std::vector<std::string> meter = meter_lines(session.log);
  std::vector<std::string> commands;
  for (const std::string& m : meter) {
    if (m.rfind("W ", 0) == 0) commands.push_back(m.substr(2));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"RESET", "PRESET NORM", "END ON", "ID?", "DISP OFF", "TARM HOLD",
                                                "DCV 10.000000", "NPLC 10", "DELAY 0.050000", "AZERO ON",
                                                "TARM SGL", "TARM SGL", "TARM SGL", "TARM SGL"}));
}

TEST(DiagWarmup, LargestCycleCountIsAccepted) {
  Session session = run_session("4,9999,0\n99\n");
  EXPECT_NE(session.loop.find("TESTING 9999 CYCLES EVERY 0S TAKES 0.000000 MINUTES\n"), std::string::npos);
  EXPECT_NE(session.loop.find("\nSTEP 9998 TIME "), std::string::npos);
  EXPECT_EQ(session.loop.find("\nSTEP 9999 "), std::string::npos);
  EXPECT_EQ(count_of(meter_lines(session.log), "W TARM SGL"), 10000);  // the reference and one per step
}

TEST(DiagSession, BasicTestsGiveTheBoardsVerdict) {
  const std::string start = std::string(PROMPT) + "THE BUZZ SOUND WAS INTENDED\n" + METER_OPENS;
  struct Case {
    const char* options;
    std::string failing;  // the failing lines and the verdict, as summarised
    const char* verdict;
  } cases[] = {
      {"", "", "BASIC TESTING HAS PASSED\n"},
      {"--fault attenuator-tolerance", "Attenuator 0.75 Gain F\n",
       "BASIC TESTING HAS FAILED, BOARD MAY NEED REPAIR\n"},
  };
  for (const Case& c : cases) {
    // Run twice: the relays are exercised only by the first run of the process.
    Session session = run_session("7\n7\n99\n", c.options);
    Summary summary = summarise(session.loop);
    std::string groups = std::string("OFFSET DAC TESTS ") + std::string(62, '-') + "\n    TEST PASSED\n" +
                         "COMPOUND DAC TESTS " + std::string(60, '-') + "\n" +
                         "NEGATIVE OUTPUT TESTS " + std::string(57, '-') + "\n    TEST PASSED\n" +
                         "ATTENUATOR TESTS " + std::string(62, '-') + "\n" + c.failing +  // no closing line
                         "ADC TESTS " + std::string(69, '-') + "\n" +
                         "VOLTAGE STEP FUNCTION " + std::string(57, '-') + "\n    TEST PASSED\n" + c.verdict;
    EXPECT_EQ(summary.text, start + groups + PROMPT + groups + prompted({QUIT + METER_OFF})) << c.options;
    std::vector<Exchange> commands = instrument_commands(session.log);
    EXPECT_GT(commands.size(), 206u);
    EXPECT_TRUE(std::all_of(commands.begin(), commands.end(), [](const Exchange& e) {
      return e.serviced || e.code == 16 || e.code == 23;
    }));
  }
}

TEST(DiagSession, OutputVoltageTestsOfAllRanges) {
  Session session = run_session("8,10\n99\n");
  Summary summary = summarise(session.loop);
  EXPECT_EQ(summary.text, std::string(PROMPT) + METER_OPENS + "OUTPUT VOLTAGE TESTS " + std::string(58, '-') + "\n" +
                              prompted({QUIT + METER_OFF}));
  EXPECT_EQ(summary.passed, 32);
  EXPECT_EQ(count_of(meter_lines(session.log), "W TARM SGL"), 1705);
  std::vector<Exchange> commands = instrument_commands(session.log);
  EXPECT_TRUE(std::all_of(commands.begin(), commands.end(), [](const Exchange& e) { return e.serviced; }));
}

TEST(DiagSession, VoltmeterReadAndExternalCalibration) {
  Session session = run_session("17\n26,0\n99\n", "--fault uncalibrated");
  std::regex expected(
      "\nEnter Command\nDMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\nVoltmeter Init returns 0\n"
      "Voltmeter Reads +-?[0-9]+\\.[0-9]{9}\n"
      "\nEnter Command\n<SRC> EXTERNAL CALIBRATION\n(<SRC>   [^\n]*\n)+<SRC> EXTERNAL CALIBRATION DONE\n"
      "CALIBRATION PASSED\n"
      "\nEnter Command\nQUITTING DIAGNOSTICS\nTaking DMM off-line\n");
  EXPECT_TRUE(std::regex_match(session.loop, expected)) << session.loop;
  // The calibration's readings were taken with the calibration settings, during the service.
  std::vector<std::string> meter = meter_lines(session.log);
  EXPECT_GT(count_of(meter, "W NPLC 2"), 1);
  EXPECT_GT(count_of(meter, "W TARM SGL"), 2);
}
}  // namespace
