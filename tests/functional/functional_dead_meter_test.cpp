// A meter whose readings are not finite numbers (NAN, +INF) fails every result line
// and every reading check of the functional tests, and the CSV files hold what it
// measured: benchtool's diagnostics under benchsim with the meter's nan and inf faults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <cmath>
#include <limits>

#include "functional/functional_internal.h"
#include "functional_e2e.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using functional_e2e::lines_of;
namespace fs = std::filesystem;

// The basic run, then quit.
const char* const BASIC_RUN = "7\n99\n";

// Unlike mask_values, this does not require the bracket at column 40. A finite value takes ten
// characters and puts "[" at column 40, but "  +nan" takes six and pulls it back to column 36, and
// both must count as result lines.
bool is_result_line(const std::string& line) {
  // The length is checked first, so line[28] is never read past the end of a short line.
  return line.size() > 41 && line[28] == ' ' && line.find(" [") != std::string::npos &&
         (line.find("] P ") != std::string::npos || line.find("] F ") != std::string::npos);
}

// A healthy run's output as the same run prints it with a dead meter: each measured
// value shown as `dead_value` (the pass/fail lines show their 1), every line F, every
// verdict failed.
std::string as_dead(const std::string& healthy, const std::string& dead_value) {
  std::string result;
  for (std::string line : lines_of(healthy)) {
    if (is_result_line(line)) {
      // Taken from the healthy line before it is rebuilt; the match includes the space before the
      // bracket, so that space survives the join.
      std::size_t limits = line.find(" [");
      bool pass_fail = line.find("] P p/f") != std::string::npos;
      line = line.substr(0, 29) + (pass_fail ? "+1.000e+00" : dead_value) + line.substr(limits);
      // The mark is looked up again because a shorter dead value has moved it left; "] " closes
      // the limits, and the mark is the character after it.
      line.replace(line.find("] ") + 2, 1, "F");
    }
    if (line == "    TEST PASSED") line = "    TEST FAILED";
    if (line == "BASIC TESTING HAS PASSED") line = "BASIC TESTING HAS FAILED, BOARD MAY NEED REPAIR";
    result += line + "\n";
  }
  return result;
}

// The verdicts and result lines' marks of a run, one per line: "F lsb/v", "TEST FAILED", ...
std::string marks(const std::string& output) {
  // Measured values and limits are dropped, so two runs can be compared even when the text of
  // their values cannot be predicted.
  std::string result;
  for (const std::string& line : lines_of(output)) {
    if (is_result_line(line)) result += line.substr(0, 28) + line.substr(line.find("] ") + 1) + "\n";
    if (line.rfind("    TEST ", 0) == 0 || line.rfind("BASIC TESTING", 0) == 0) result += line + "\n";
  }
  return result;
}

std::string with_all_failed(const std::string& text) {
  std::string result = text;
  // Each hit is overwritten, so searching again from the same position always moves on and the
  // loop ends.
  for (std::size_t at = result.find(" P "); at != std::string::npos; at = result.find(" P ", at)) result[at + 1] = 'F';
  for (std::size_t at = result.find("PASSED"); at != std::string::npos; at = result.find("PASSED", at)) {
    result.replace(at, 6, "FAILED");
  }
  // Must follow the PASSED replacement, which creates this text. The phrase is 24 characters long,
  // so the insertion lands straight after it.
  std::size_t basic = result.find("BASIC TESTING HAS FAILED");
  if (basic != std::string::npos) result.insert(basic + 24, ", BOARD MAY NEED REPAIR");
  return result;
}

TEST(DeadMeter, ANanIsBothExtremesAndNoNonFiniteReadingIsWithinTolerance) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN has finite values on both sides, so a search that lets a later number replace it would
  // be caught.
  const double values[] = {0.5, nan, 2.0, -1.0};
  LinearityExtremes extremes = extremes_of(values, 4);
  EXPECT_TRUE(std::isnan(extremes.largest));
  EXPECT_TRUE(std::isnan(extremes.smallest));
  LinearityExtremes finite = extremes_of(values + 2, 2);
  EXPECT_EQ(finite.largest, 2.0);
  EXPECT_EQ(finite.smallest, -1.0);
  struct Case {
    // With a target of 1.0 and a tolerance of 0.125, 1.1 is 0.1 away and passes, while 1.2 is 0.2
    // away and fails. Comparisons with NaN are false, so a check that only rejects large
    // differences would let it through.
    double reading;
    bool within;
  } cases[] = {{1.1, true}, {0.9, true}, {1.2, false}, {nan, false}, {inf, false}, {-inf, false}};
  for (const Case& c : cases) EXPECT_EQ(reading_within(c.reading, 1.0, 0.125), c.within) << c.reading;
}

TEST(DeadMeter, NanReadingsFailEveryLineOfTheBasicRun) {
  testsupport::ProcessResult healthy = testsupport::run_benchtool("", "-b 0", BASIC_RUN);
  // The expected text is derived from this run, so it has to be a full pass before the comparison
  // means anything.
  ASSERT_NE(healthy.output.find("BASIC TESTING HAS PASSED\n"), std::string::npos);
  testsupport::ProcessResult dead = testsupport::run_benchtool("--meter-fault nan", "-b 0", BASIC_RUN);
  EXPECT_EQ(dead.status, 0);
  EXPECT_EQ(dead.output, as_dead(healthy.output, "  +nan"));
}

TEST(DeadMeter, InfiniteReadingsFailEveryLineOfTheBasicRun) {
  testsupport::ProcessResult healthy = testsupport::run_benchtool("", "-b 0", BASIC_RUN);
  ASSERT_NE(healthy.output.find("BASIC TESTING HAS PASSED\n"), std::string::npos);
  testsupport::ProcessResult dead = testsupport::run_benchtool("--meter-fault inf", "-b 0", BASIC_RUN);
  EXPECT_EQ(dead.status, 0);
  // Only marks are compared here: arithmetic on infinities can give inf or nan (inf minus inf is
  // nan), so no single dead value could be filled in for as_dead.
  EXPECT_EQ(marks(dead.output), with_all_failed(marks(healthy.output)));
}

TEST(DeadMeter, OutputVoltageTestWritesWhatWasMeasuredAndFails) {
  struct Case {
    const char* fault;
    const char* reading;  // as the CSV shows it
  } cases[] = {{"nan", "         nan"}, {"inf", "         inf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Both faults use the same relative CSV path, so each case gets its own folder.
    testsupport::InFreshFolder folder("deadmeter");
    testsupport::ProcessResult run =
        testsupport::run_benchtool(std::string("--meter-fault ") + c.fault, "-b 0", "8,2\n99\n");
    EXPECT_EQ(run.status, 0);
    std::string section = run.output.substr(run.output.find("OUTPUT VOLTAGE TESTS"));
    EXPECT_EQ(marks(section),
              "5V SE Accuracy               F v      \n"
              "5V SE Accuracy               F v      \n"
              "5V SE Linearity              F v      \n"
              "5V SE Linearity              F v      \n");
    std::vector<std::string> rows = lines_of(testsupport::read_file("data/test_output_SE_5V.csv"));
    // One heading and 125 sweep points; the assertion also protects the rows[0] access below.
    ASSERT_EQ(rows.size(), 126u);
    EXPECT_EQ(rows[0], "INPUT,OUTPUT,ACCURACY,LINEARITY,PPMFSR");
    for (std::size_t i = 1; i < rows.size(); ++i) {
      std::istringstream row(rows[i]);
      std::string input;
      std::string output;
      std::getline(row, input, ',');
      // The input column is read only to step past it; the second column is the reading, padded to
      // twelve characters.
      std::getline(row, output, ',');
      EXPECT_EQ(output, c.reading) << rows[i];
    }
  }
}

}  // namespace
