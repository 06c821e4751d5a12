// The source warm-up test's cycle-count checks.
#include <gtest/gtest.h>

#include <string>

#include "diag/diagnostics.h"
#include "support/capture.h"

using testsupport::StdoutCapture;

namespace {

const char* const BANNER =
    "*********************************************************\n"
    "*********** SOURCE WARMUP TEST **************************\n"
    "*********************************************************\n";

// Zero, 10000 and the largest int are each refused with a line that names the count. The whole
// captured output is compared, so anything printed after that line fails the case.
TEST(DiagWarmup, RefusedCycleCountsStopAfterTheBanner) {
  struct Case {
    int cycles;
    const char* line;
  } cases[] = {
      {0, "CYCLE COUNT 0 NOT VALID\n"},
      {10000, "CYCLE COUNT 10000 NOT VALID\n"},
      {2147483647, "CYCLE COUNT 2147483647 NOT VALID\n"},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps one run's banner out of the next comparison.
    StdoutCapture capture;
    run_source_warmup_test(c.cycles, 60);
    EXPECT_EQ(capture.finish(), std::string(BANNER) + c.line) << c.cycles;
  }
}

}  // namespace
