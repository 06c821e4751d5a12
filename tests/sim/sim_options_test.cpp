// benchsim's command line, run as a user runs it: what it accepts, and the message and
// exit status of what it refuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_fixture.h"

namespace {

// benchsim with `options`, its standard error folded into its output.
testsupport::ProcessResult run_benchsim(const std::string& options) {
  // The shell takes BENCHSIM_PATH as $0 and the words pushed after it as "$@", so each option
  // reaches benchsim as one argument and is not split or expanded a second time. Because of exec,
  // the status that comes back is benchsim's own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", BENCHSIM_PATH};
  for (const std::string& word : testsupport::split_words(options)) argv.push_back(word);
  return testsupport::run_process(argv);
}

// The newline stays in the result, so a message cut off before its line end does not match. Text
// without a newline comes back whole, and "" comes back only for empty text: a row expecting ""
// therefore demands no output at all.
std::string first_line(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

struct CommandLine {
  const char* options;
  int status;
  const char* first_line;  // of what benchsim and the command print
};

TEST(SimOptions, CommandLinesGiveTheirStatusAndMessage) {
  // Rows mix "--name value" with "--name=value", since both forms must give the same checks.
  // Boards count from 0, so --jig=63 is the last one of --boards 64, and two IDs are enough for 64
  // boards while three for two are refused. In the last row --jig 2 is accepted only because the
  // later --boards 3 replaces --boards=2.
  const CommandLine cases[] = {
      {"--boards 65 -- true", 2, "benchsim: bad board count '65' (0 to 64)\n"},
      {"--boards=-1 -- true", 2, "benchsim: bad board count '-1' (0 to 64)\n"},
      {"--boards two -- true", 2, "benchsim: bad board count 'two' (0 to 64)\n"},
      {"--jig 5 -- true", 2, "benchsim: --jig names board 5, which is not there\n"},
      {"--boards 0 --jig 0 -- true", 2, "benchsim: --jig names board 0, which is not there\n"},
      {"--jig=x -- true", 2, "benchsim: bad jig board 'x'\n"},
      {"--boards 2 --ids 1,2,3 -- true", 2, "benchsim: 3 instrument IDs for --boards 2\n"},
      {"--ids 3,16 -- true", 2, "benchsim: instrument ID '16' is not in 0..15\n"},
      {"--ids=-1 -- true", 2, "benchsim: instrument ID '-1' is not in 0..15\n"},
      {"--ids 3,,7 -- true", 2, "benchsim: bad instrument ID ''\n"},
      {"--fault=1:stop-after=3 -- true", 2, "benchsim: fault 'stop-after=3' names board 1, which is not there\n"},
      {"--pace=yes -- true", 2, "benchsim: option '--pace' takes no value\n"},
      {"--bogus -- true", 2, "benchsim: unknown or incomplete option '--bogus'\n"},
      {"--boards", 2, "benchsim: unknown or incomplete option '--boards'\n"},
      {"--help", 0, "usage: benchsim [OPTIONS] -- COMMAND [ARGS...]   run COMMAND against the simulator\n"},
      {"--boards 64 --jig=63 --ids=15,0 -- true", 0, ""},
      {"--meter-fault bogus -- true", 2, "benchsim: unknown meter fault 'bogus'\n"},
      {"--meter-bus=usb -- true", 2, "benchsim: unknown meter bus 'usb' (gpib, tcp or pty)\n"},
      {"--meter-port 65536 -- true", 2, "benchsim: bad meter port '65536' (0 to 65535)\n"},
      {"--meter-voltage=1V -- true", 2, "benchsim: bad meter voltage '1V'\n"},
      {"--version=2", 2, "benchsim: option '--version' takes no value\n"},
      {"--boards= -- true", 2, "benchsim: bad board count '' (0 to 64)\n"},
      {"--pace= -- true", 2, "benchsim: option '--pace' takes no value\n"},
      {"--boards 2 stray -- true", 2, "benchsim: unknown or incomplete option 'stray'\n"},
      {"-h", 0, "usage: benchsim [OPTIONS] -- COMMAND [ARGS...]   run COMMAND against the simulator\n"},
      {"--meter-voltage -2.5 --meter-fault=nul --boards=2 --boards 3 --jig 2 -- true", 0, ""},
  };
  for (const CommandLine& line : cases) {
    const testsupport::ProcessResult result = run_benchsim(line.options);
    EXPECT_EQ(result.status, line.status) << line.options;
    // Only the first line is compared, so the rest of the usage text can change without touching
    // this table.
    EXPECT_EQ(first_line(result.output), line.first_line) << line.options;
  }
}

TEST(SimOptions, ValueAfterAnEqualsSignIsTheValue) {
  // BENCHTOOL_PATH has to be a string literal here, as it is joined to its neighbours at compile
  // time.
  const testsupport::ProcessResult result = run_benchsim("--boards=3 --log=/dev/null -- " BENCHTOOL_PATH " -a");
  EXPECT_EQ(result.status, 0);
  // The whole output is compared: the 3 shows that --boards=3 took effect, and a stray line from
  // benchsim would fail the test.
  EXPECT_EQ(result.output, "\n\nDetected 3 Blackfin USB-LAN EZ-EXTENDER devices\n\n");
}

TEST(SimOptions, VersionIsPrintedAndTheUsageListsIt) {
  const testsupport::ProcessResult version = run_benchsim("--version");
  EXPECT_EQ(version.status, 0);
  // regex_match must cover the entire output, so anything printed besides the one version line
  // fails.
  EXPECT_TRUE(std::regex_match(version.output, std::regex("benchsim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.output;
  EXPECT_NE(run_benchsim("--help").output.find("\n  --version             print benchsim's version and exit\n"),
            std::string::npos);
}

}  // namespace
