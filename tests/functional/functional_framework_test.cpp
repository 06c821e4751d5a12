// The straight-line fit and the judged result line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "support/capture.h"

using testsupport::StdoutCapture;

namespace {

// Preloaded into the outputs of a refused fit; finding it unchanged afterwards shows that nothing
// was written to them.
constexpr double UNTOUCHED = 12345.0;

struct RefusedFit {
  const char* name;
  double x[3];
  double y[3];
  // How many of the three points are passed on, which may be fewer than the arrays hold.
  int count;
  const char* message;
};

TEST(LinearRegression, RefusesTooFewPointsAndAllZeroXAndLeavesTheOutputs) {
  // The first two cases use points that would fit well, so only the count can cause the refusal;
  // the third has enough points and is refused for its x values alone.
  const RefusedFit cases[] = {
      {"count 0", {1, 2, 3}, {3, 5, 7}, 0, "linear_regression: too few data points.\n"},
      {"count 1", {1, 2, 3}, {3, 5, 7}, 1, "linear_regression: too few data points.\n"},
      {"all-zero x", {0, 0, 0}, {3, 5, 7}, 3, "linear_regression: input x array contains all zeros.\n"},
  };
  for (const RefusedFit& c : cases) {
    double slope = UNTOUCHED;
    double intercept = UNTOUCHED;
    StdoutCapture capture;
    int made = linear_regression(c.x, c.y, c.count, &slope, &intercept);
    EXPECT_EQ(capture.finish(), c.message) << c.name;
    EXPECT_EQ(made, 0) << c.name;
    EXPECT_EQ(slope, UNTOUCHED) << c.name;
    EXPECT_EQ(intercept, UNTOUCHED) << c.name;
  }
}

TEST(LinearRegression, FitsTheLineSilently) {
  // The points lie exactly on y = 2x + 1, hence slope 2 and intercept 1.
  const double x[] = {1, 2, 3};
  const double y[] = {3, 5, 7};
  double slope = 0.0;
  double intercept = 0.0;
  StdoutCapture capture;
  EXPECT_EQ(linear_regression(x, y, 3, &slope, &intercept), 1);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_DOUBLE_EQ(slope, 2.0);
  EXPECT_DOUBLE_EQ(intercept, 1.0);
}

// Only all-zero x is refused, so this fit still returns 1 and a caller must check the slope
// itself. In the usual least-squares formula the divisor is 3 * 12 - 6 * 6 = 0, and so is the
// numerator, 3 * 12 - 6 * 6.
TEST(LinearRegression, EqualNonZeroXGivesNoFiniteSlope) {
  const double x[] = {2, 2, 2};
  const double y[] = {1, 2, 3};
  double slope = 0.0;
  double intercept = 0.0;
  EXPECT_EQ(linear_regression(x, y, 3, &slope, &intercept), 1);
  EXPECT_FALSE(std::isfinite(slope));
}

struct ResultCase {
  const char* label;
  const char* units;
  double value;
  double lower;
  double upper;
  bool passed;
  const char* line;
};

TEST(ReportTestResult, JudgesInclusiveLimitsAndPrintsTheLine) {
  // Values equal to either limit pass. 3276.9 prints as +3.277e+03, just like its limit of 3276.8,
  // yet fails, so the judgement uses the unrounded numbers. Infinity fails even against limits of
  // 1e308, and an overlong label is printed whole and shifts the rest of the line.
  const ResultCase cases[] = {
      {"Offset DAC POS Gain", "lsb/v", 3276.8, 2964.7, 3276.8, true,
       "Offset DAC POS Gain          +3.277e+03 [+2.965e+03,+3.277e+03] P lsb/v  \n"},
      {"Offset DAC POS Gain", "lsb/v", 2964.7, 2964.7, 3276.8, true,
       "Offset DAC POS Gain          +2.965e+03 [+2.965e+03,+3.277e+03] P lsb/v  \n"},
      {"Offset DAC POS Gain", "lsb/v", 3276.9, 2964.7, 3276.8, false,
       "Offset DAC POS Gain          +3.277e+03 [+2.965e+03,+3.277e+03] F lsb/v  \n"},
      {"Major DAC 10V Gain", "lsb/v", -3276.9, -3276.8, -2964.7, false,
       "Major DAC 10V Gain           -3.277e+03 [-3.277e+03,-2.965e+03] F lsb/v  \n"},
      {"10V SE Accuracy", "v", 0.000525, -0.000525, 0.000525, true,
       "10V SE Accuracy              +5.250e-04 [-5.250e-04,+5.250e-04] P v      \n"},
      {"10V SE Accuracy", "v", 0.0005251, -0.000525, 0.000525, false,
       "10V SE Accuracy              +5.251e-04 [-5.250e-04,+5.250e-04] F v      \n"},
      {"Offset DAC CMV Gain", "v/v", std::nan(""), -0.002, 0.002, false,
       "Offset DAC CMV Gain            +nan [-2.000e-03,+2.000e-03] F v/v    \n"},
      {"Offset DAC CMV Gain", "v/v", std::numeric_limits<double>::infinity(), -1e308, 1e308, false,
       "Offset DAC CMV Gain            +inf [-1.000e+308,+1.000e+308] F v/v    \n"},
      {"Offset DAC CMV Gain", "v/v", -std::numeric_limits<double>::infinity(), -1e308, 1e308, false,
       "Offset DAC CMV Gain            -inf [-1.000e+308,+1.000e+308] F v/v    \n"},
      {"A label longer than twenty-eight characters", "p/f", 0.0, -0.5, 0.5, true,
       "A label longer than twenty-eight characters +0.000e+00 [-5.000e-01,+5.000e-01] P p/f    \n"},
  };
  for (const ResultCase& c : cases) {
    StdoutCapture capture;
    bool passed = report_test_result(c.label, c.units, c.value, c.lower, c.upper);
    EXPECT_EQ(capture.finish(), c.line) << c.label << " " << c.value;
    EXPECT_EQ(passed, c.passed) << c.label << " " << c.value;
  }
}

// A failed line on a terminal: red for the line, white afterwards. The line is printed
// by a fresh copy of this program on a pseudo-terminal, as the colour choice is made
// once per process from what standard output is.
TEST(ReportTestResult, FailedLineIsRedThenWhiteOnATerminal) {
  static const std::string MARK = "--- the line follows ---\n";
  // The test plays two roles: with this variable set it is the child that prints the line,
  // otherwise it is the parent that starts the child and checks what it wrote.
  if (std::getenv("FRAMEWORK_TERMINAL_CHILD") != nullptr) {
    std::fputs(MARK.c_str(), stdout);
    bool passed = report_test_result("Offset DAC POS Gain", "lsb/v", 3276.9, 2964.7, 3276.8);
    // _exit does not flush stdio buffers, so without this the line could be lost.
    std::fflush(stdout);
    // Status 0 means the line was judged failed, as it should be. Leaving here also keeps the test
    // framework's closing report out of the captured text.
    _exit(passed ? 1 : 0);
  }
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so the parent's own environment stays unchanged.
    setenv("FRAMEWORK_TERMINAL_CHILD", "1", 1);
    unsetenv("NO_COLOR");
    // Replacing the process image gives a new process state in which the colour choice is made
    // afresh; the filter runs this one test only.
    execl("/proc/self/exe", "functional_framework_test",
          "--gtest_filter=ReportTestResult.FailedLineIsRedThenWhiteOnATerminal", static_cast<char*>(nullptr));
    // Reached only if execl fails; the parent then sees 127 instead of 0.
    _exit(127);
  }
  std::string text;
  char buffer[512];
  // On Linux, reading the master side fails once the child's side is closed, so an error ends the
  // loop just as end of file does. Reading comes before waitpid so that the child cannot block on
  // a full terminal buffer.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The terminal turns each newline into a carriage return and newline; this is undone before the
  // search because MARK itself ends in a newline.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
  std::size_t mark = text.find(MARK);
  ASSERT_NE(mark, std::string::npos) << text;
  // Removes the test framework's opening lines along with the marker.
  text.erase(0, mark + MARK.size());
  EXPECT_EQ(text,
            "\x1b[0;91mOffset DAC POS Gain          +3.277e+03 [+2.965e+03,+3.277e+03] F lsb/v  \n\x1b[0;97m");
}

}  // namespace

namespace {

// Rows of ordinary readings fit the 256-character line; a row of absurd readings (an
// overload on every column) does not and is still written whole.
TEST(CsvRow, WritesShortAndOverlongRowsWhole) {
  const double ordinary[5] = {-10.0, -10.000123456, -0.000123456, 0.000001234, 0.058761846};
  // In fixed notation 1e38 alone needs 49 characters and -1e300 needs 312, so the row comes to 618
  // with its commas and newline.
  const double overload[7] = {1e38, -1e38, 1e38, 4.7619e42, 1e38, 1e38, -1e300};
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  write_csv_row(file, 5, ordinary);
  write_csv_row(file, 7, overload);
  // A stream open for both reading and writing must be repositioned between the two; this also
  // returns to the first row.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  char expected[1024];
  std::snprintf(expected, sizeof expected, "%12.9f,%12.9f,%12.9f,%12.9f,%12.9f,%12.9f,%12.9f\n", overload[0],
                overload[1], overload[2], overload[3], overload[4], overload[5], overload[6]);
  // Confirms that the row really is far beyond the 256-character line, so the comparison below
  // exercises the long path.
  EXPECT_GT(std::strlen(expected), 600u);
  EXPECT_EQ(text, std::string("-10.000000000,-10.000123456,-0.000123456, 0.000001234, 0.058761846\n") + expected);
}

}  // namespace
