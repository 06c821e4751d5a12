// The loopback with standard input at its end (cron, CI, ssh -n, </dev/null): a run with
// a loop count runs its count; a run without one ends after the cycle that found the
// end. benchtool under benchsim, started by the shell with the input redirected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/process.h"

namespace {

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Loopback packets of `size` bytes the board took, from the simulator's log.
int packets_sent(const std::string& log, unsigned size) {
  return count_of(log, "\nB0 OUT " + std::to_string(size) + " ");
}

struct LoopbackRun {
  testsupport::ProcessResult result;
  std::string log;
};

// benchsim -- benchtool `tool_args` run by the shell, with `before` ("true |") and
// `after` ("</dev/null") around it.
LoopbackRun run_loopback(const std::string& before, const std::string& tool_args, const std::string& after) {
  static int counter = 0;
  std::string log = (std::filesystem::temp_directory_path() /
                     ("eoi." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".log"))
                        .string();
  std::string command = before + " " BENCHSIM_PATH " --log " + log + " -- " BENCHTOOL_PATH " " + tool_args + " " + after;
  LoopbackRun run{testsupport::run_process({"/bin/sh", "-c", command}), testsupport::read_file(log)};
  std::filesystem::remove(log);
  return run;
}

const std::string PROMPT = "Press any key to stop the loopback";

TEST(LoopbackEndOfInput, ACountedRunRunsItsCountAnUncountedOneEnds) {
  struct Case {
    const char* before;
    const char* args;
    const char* after;
    int cycles;
  } cases[] = {
      {"", "-c 512 200", "</dev/null", 201},
      {"true |", "-c 512 200", "", 201},            // a pipe whose writer has gone
      {"", "-c 512", "</dev/null", 1},               // no count: the end of input stops it
      {"", "-c 512 0", "</dev/null", 1},
      {"", "-l", "</dev/null", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " benchtool " + c.args + " " + c.after);
    LoopbackRun run = run_loopback(c.before, c.args, c.after);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(count_of(run.result.output, PROMPT), c.cycles);
    unsigned size = std::string(c.args) == "-l" ? 4096 : std::stoul(std::string(c.args).substr(3));
    EXPECT_EQ(packets_sent(run.log, size), c.cycles);
  }
}

TEST(LoopbackEndOfInput, DataOnTheInputStillStopsACountedRun) {
  LoopbackRun run = run_loopback("echo |", "-c 512 1000000000", "");
  EXPECT_EQ(run.result.status, 0);
  int cycles = count_of(run.result.output, PROMPT);
  EXPECT_GE(cycles, 1);
  EXPECT_LT(cycles, 1000000000);
  EXPECT_EQ(packets_sent(run.log, 512), cycles);
}

}  // namespace
