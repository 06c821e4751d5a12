// The diagnostics program's command loop with scripted console input: parsing, kept
// arguments, unknown commands, quitting and the end of the input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/diagnostics.h"
#include "source/bench_source.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

const char* const PROMPT = "\nEnter Command\n";
const char* const QUIT = "QUITTING DIAGNOSTICS\n";
const char* const UNKNOWN = "Unknown Command <%d> : For Usage <0>,  to QUIT <99> \n";

struct Session {
  std::string start;  // everything before the first prompt
  std::string loop;   // the first prompt and all that follows
  std::string log;    // the simulator's log
};

// One run of the program on a simulated board, fed `input` on the console.
Session run_session(const std::string& input) {
  SimBench bench;
  bench_src_init(0);
  // The process id keeps test programs running at the same time apart; sessions within one process
  // reuse the name in turn.
  std::string path = (std::filesystem::temp_directory_path() / ("diag_input." + std::to_string(::getpid()))).string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before stdin opens it.
  std::ofstream(path) << input;
  // Reopening also clears the end-of-file state left by the previous session, so one process can
  // run many.
  EXPECT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  StdoutCapture capture;
  run_diagnostics();
  std::string output = capture.finish();
  std::filesystem::remove(path);
  Session session;
  // Without a prompt, find() gives npos: substr(0, npos) puts the whole output into start, but
  // substr(npos) would throw, so loop is left empty.
  std::size_t first_prompt = output.find(PROMPT);
  session.start = output.substr(0, first_prompt);
  session.loop = first_prompt == std::string::npos ? "" : output.substr(first_prompt);
  session.log = bench.log();
  return session;
}

std::string unknown(int number) {
  char line[128];
  std::snprintf(line, sizeof line, UNKNOWN, number);
  return line;
}

// Expected from command 13 with code 99; compared byte for byte, so blanks count.
const std::string CONFIG_TABLE =
    "******** Hardware Config Control Codes ***********\n"
    "<0>    Compound DAC Attenuation 1.00\n"
    "<1>    Compound DAC Attenuation 0.75\n"
    "<2>    Compound DAC Attenuation 0.50\n"
    "<3>    Compound DAC Attenuation 0.25\n"
    "<4>    Bandwidth LOW\n"
    "<5>    Bandwidth HIGH\n"
    "<6>    ADC Gain LOW <0.223>\n"
    "<7>    ADC Gain HIGH <81>\n"
    "<8>    Connect for Calibration\n"
    "<9>    Connect to Output\n";

// Expected from command 8 with a selector such as 11, 99 or -1, outside the listed 0 to 10.
const std::string RANGE_TABLE =
    "******** Output Voltage Range Options ***********\n"
    "<0>    Offset Voltage\n"
    "<1>    10V Single Ended\n"
    "<2>    5V  Singled Ended\n"
    "<3>    2.5V Single Ended\n"
    "<4>    20V Differential\n"
    "<5>    10V Differenial\n"
    "<6>    5V Differential\n"
    "<7>    2.5V Differential\n"
    "<8>    Very Fine 10V SE\n"
    "<9>    Linearity Cal Mimic\n"
    "<10>    TEST ALL RANGES\n";

// Takes the list from the program itself, so the case for command 0 checks that the loop prints
// this same list, not its wording.
std::string options_list() {
  StdoutCapture capture;
  print_diagnostic_options();
  return capture.finish();
}

// Builds the expected loop text by putting a prompt before each reply. An empty string stands for
// a command that prints nothing, so prompted({"", QUIT}) is two prompts in a row, then the quit
// line.
std::string prompted(std::initializer_list<std::string> replies) {
  std::string text;
  for (const std::string& reply : replies) text += PROMPT + reply;
  return text;
}

// The cases share one process, so the bare 16 that follows a session using 16,150001 also shows
// that arguments do not carry over between sessions. Within a session they do: after 16,150001 the
// word "again" runs 16 with 150001 once more. In the overlong word, 13,99 and 58 x make exactly 63
// characters, so the dropped part is tail99.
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
      {"the option list again", "0\n99\n", prompted({options_list(), QUIT})},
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

// Codes 42, -1 and 10 lie outside the table's 0 to 9, 10 being the first past its end; each gives
// an empty reply.
TEST(DiagLoop, RefusedConfigurationCodeSendsNothing) {
  Session session = run_session("13,42\n13,-1\n13,10\n99\n");
  EXPECT_EQ(session.loop, prompted({"", "", "", QUIT}));
  // {21, 13, 4}: no configuration command went out.
  EXPECT_EQ(session.log.find("OUT 12 150000000d00000004000000"), std::string::npos) << session.log;
}

}  // namespace
