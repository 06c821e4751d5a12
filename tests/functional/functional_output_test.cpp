// The output voltage tests against the simulated board and meter: result lines, the
// CSV files under data/ and the readings taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "functional/functional_tests.h"
#include "functional_e2e.h"
#include "support/files.h"

using testsupport::read_file;
using testsupport::StdoutCapture;

namespace {

using namespace functional_e2e;
namespace fs = std::filesystem;

// Runs the output voltage tests by selector and checks three things: the console text, the number
// of readings and the CSV files. Selector 0 is the offset test, 1 to 7 are the ranges in the order
// of RANGE_LINES and RANGE_FILES, 8 and 9 print summaries without pass letters, and 10 runs the
// offset test and the seven ranges. check_point_file recomputes a file's columns row by row and
// hands back the rows as text, which the combined file is then compared with. File names are
// relative, so a test enters its own folder before it runs anything.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

// Nine decimals in at least twelve columns, the form of the CSV numbers, so fields can be compared
// as text. For example 0.025 becomes " 0.025000000" with a leading space, and -10 becomes
// "-10.000000000", which is wider than twelve.
std::string formatted(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%12.9f", value);
  return text;
}

// There is no heading in this text or in the range texts, so with_failures counts from the first
// accuracy line: 1 and 2 are accuracy, 3 and 4 linearity.
const char* const OFFSET_LINES =
    "Offset Voltage Accuracy      ********** [-6.350e-04,+6.350e-04] P v      \n"
    "Offset Voltage Accuracy      ********** [-6.350e-04,+6.350e-04] P v      \n"
    "Offset Voltage Linearity     ********** [-3.200e-04,+3.200e-04] P v      \n"
    "Offset Voltage Linearity     ********** [-3.200e-04,+3.200e-04] P v      \n";

// Element n - 1 belongs to selector n, and the same order gives the columns of the combined file.
// Four literals join into one element, so the comma after the fourth matters: without it two
// ranges would merge and the last element would be null.
const char* const RANGE_LINES[7] = {
    "10V SE Accuracy              ********** [-5.250e-04,+5.250e-04] P v      \n"
    "10V SE Accuracy              ********** [-5.250e-04,+5.250e-04] P v      \n"
    "10V SE Linearity             ********** [-4.000e-05,+4.000e-05] P v      \n"
    "10V SE Linearity             ********** [-4.000e-05,+4.000e-05] P v      \n",
    "5V SE Accuracy               ********** [-2.630e-04,+2.630e-04] P v      \n"
    "5V SE Accuracy               ********** [-2.630e-04,+2.630e-04] P v      \n"
    "5V SE Linearity              ********** [-2.000e-05,+2.000e-05] P v      \n"
    "5V SE Linearity              ********** [-2.000e-05,+2.000e-05] P v      \n",
    "2.5V SE Accuracy             ********** [-1.310e-04,+1.310e-04] P v      \n"
    "2.5V SE Accuracy             ********** [-1.310e-04,+1.310e-04] P v      \n"
    "2.5V SE Linearity            ********** [-1.500e-05,+1.500e-05] P v      \n"
    "2.5V SE Linearity            ********** [-1.500e-05,+1.500e-05] P v      \n",
    "20V DIFF Accuracy            ********** [-1.050e-03,+1.050e-03] P v      \n"
    "20V DIFF Accuracy            ********** [-1.050e-03,+1.050e-03] P v      \n"
    "20V DIFF Linearity           ********** [-8.000e-05,+8.000e-05] P v      \n"
    "20V DIFF Linearity           ********** [-8.000e-05,+8.000e-05] P v      \n",
    "10V DIFF Accuracy            ********** [-5.250e-04,+5.250e-04] P v      \n"
    "10V DIFF Accuracy            ********** [-5.250e-04,+5.250e-04] P v      \n"
    "10V DIFF Linearity           ********** [-5.000e-05,+5.000e-05] P v      \n"
    "10V DIFF Linearity           ********** [-5.000e-05,+5.000e-05] P v      \n",
    "5V DIFF Accuracy             ********** [-2.630e-04,+2.630e-04] P v      \n"
    "5V DIFF Accuracy             ********** [-2.630e-04,+2.630e-04] P v      \n"
    "5V DIFF Linearity            ********** [-2.500e-05,+2.500e-05] P v      \n"
    "5V DIFF Linearity            ********** [-2.500e-05,+2.500e-05] P v      \n",
    "2.5V DIFF Accuracy           ********** [-1.310e-04,+1.310e-04] P v      \n"
    "2.5V DIFF Accuracy           ********** [-1.310e-04,+1.310e-04] P v      \n"
    "2.5V DIFF Linearity          ********** [-2.000e-05,+2.000e-05] P v      \n"
    "2.5V DIFF Linearity          ********** [-2.000e-05,+2.000e-05] P v      \n",
};

// Printed once per call, however many ranges the selector covers.
const char* const HEADING = "OUTPUT VOLTAGE TESTS ----------------------------------------------------------\n";

std::string all_range_lines() {
  std::string text;
  for (const char* lines : RANGE_LINES) text += lines;
  return text;
}

// What a range's file should hold: inputs from start to start + span, and the factor that turns a
// linearity in volts into the PPMFSR column. At 47619, 0.00002 V gives about 0.952.
struct RangeFile {
  const char* name;
  double start;
  double span;
  double factor;
};

// Kept in step with RANGE_LINES. The 20V DIFF file lists the same inputs as the 10V DIFF one, -10
// to +10, and differs in its factor, which is half as large.
const RangeFile RANGE_FILES[7] = {
    {"data/test_output_SE_10V.csv", -10.0, 20.0, 47619.0},  {"data/test_output_SE_5V.csv", -5.0, 10.0, 95238.1},
    {"data/test_output_SE_2V5.csv", -2.5, 5.0, 190476.0},   {"data/test_output_DIFF_20V.csv", -10.0, 20.0, 23809.5},
    {"data/test_output_DIFF_10V.csv", -10.0, 20.0, 47619.0}, {"data/test_output_DIFF_5V.csv", -5.0, 10.0, 95238.1},
    {"data/test_output_DIFF_2V5.csv", -2.5, 5.0, 190476.0},
};

// Header and one row per point; every row programmed start + i * span / (points - 1),
// its accuracy the reading minus that and its PPMFSR the linearity times the factor.
std::vector<std::vector<std::string>> check_point_file(const std::string& name, const char* header, int points,
                                                       double start, double span, double factor) {
  std::vector<std::string> lines = lines_of(read_file(name));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(points) + 1) << name;
  // Fatal assertions need a function that returns void, so this one records failures and returns
  // early. Callers that index into the rows must check their number first.
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], header) << name;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields = split(lines[i], ',');
    // A factor of 0 stands for a file without the PPMFSR column, as the offset test writes.
    std::size_t columns = factor == 0.0 ? 4 : 5;
    EXPECT_EQ(fields.size(), columns) << name << " row " << i;
    // A malformed row is reported and left out, which also makes the returned list shorter than
    // the number of points.
    if (fields.size() != columns) continue;
    double input = start + static_cast<double>(i - 1) * (span / (points - 1));
    EXPECT_EQ(fields[0], formatted(input)) << name << " row " << i;
    // The input subtracted here is the unrounded one, not the nine-decimal field in the first
    // column. The results are compared as text, so a difference in the last digit counts.
    EXPECT_EQ(fields[2], formatted(std::stod(fields[1]) - input)) << name << " row " << i;
    if (columns == 5) {
      // The linearity shown is rounded to 1e-9 V.
      EXPECT_NEAR(std::stod(fields[4]), std::stod(fields[3]) * factor, 0.6e-9 * factor) << name << " row " << i;
    }
    rows.push_back(fields);
  }
  return rows;
}

TEST(OutputVoltageTests, AllRangesWriteTheirFilesAndTheCombinedFile) {
  OpenBench bench("");
  testsupport::InFreshFolder folder("ovtest");
  std::size_t mark = bench.log_mark();
  StdoutCapture capture;
  run_output_voltage_tests(10);
  EXPECT_EQ(mask_values(capture.finish()), HEADING + std::string(OFFSET_LINES) + all_range_lines());
  // The offset test accounts for 130 of these, the count another test here checks on its own,
  // which leaves 1575, or 225 for each of seven ranges.
  EXPECT_EQ(count_readings(bench.log_since(mark)), 1705);

  check_point_file("data/test_output_offset.csv", "INPUT,OUTPUT,ACCURACY,LINEARITY", 125, -10.0, 20.0, 0.0);
  std::vector<std::vector<std::vector<std::string>>> ranges;
  for (const RangeFile& f : RANGE_FILES) {
    ranges.push_back(check_point_file(f.name, "INPUT,OUTPUT,ACCURACY,LINEARITY,PPMFSR", 125, f.start, f.span, f.factor));
  }
  std::vector<std::string> combined = lines_of(read_file("data/test_output_combined.csv"));
  // One header line and 125 points. The columns have no input of their own, so a row is matched to
  // the range files by its position.
  ASSERT_EQ(combined.size(), 126u);
  EXPECT_EQ(combined[0], "10V SE,5V SE,2.5V SE,20V DIFF,10V DIFF,5V DIFF,2.5V DIFF");
  for (std::size_t i = 1; i < combined.size(); ++i) {
    std::vector<std::string> fields = split(combined[i], ',');
    ASSERT_EQ(fields.size(), 7u);
    for (std::size_t column = 0; column < 7; ++column) {
      // check_point_file may return fewer rows after a failure, so the count is asserted before
      // the row is indexed.
      ASSERT_EQ(ranges[column].size(), 125u);
      EXPECT_EQ(fields[column], ranges[column][i - 1][4]) << "row " << i << " column " << column;
    }
  }
  // Selector 10 stops short of the fine range and the calibration mimic, which have to be asked
  // for by number.
  EXPECT_FALSE(fs::exists("data/test_output_10V_fine.csv"));
  EXPECT_FALSE(fs::exists("data/test_output_cal_test.csv"));
}

// Replaces the padding and the number after MAX or MIN with a star, so "MAX   12.345 uV" becomes
// "MAX * uV". Exactly three decimals are required; a number printed in another form stays in the
// text and fails the comparison.
std::string mask_summaries(const std::string& text) {
  static const std::regex number("(MAX|MIN) +-?[0-9]+\\.[0-9]{3} uV");
  return std::regex_replace(text, number, "$1 * uV");
}

TEST(OutputVoltageTests, FineRangeAndCalibrationMimicPrintOnlyTheirSummaries) {
  OpenBench bench("");
  testsupport::InFreshFolder folder("ovtest");
  struct Case {
    int selector;
    const char* title;
    const char* file;
    int points;
    double start;
    double span;
    int readings;
  };
  // The fine range takes 1000 points between -0.025 V and +0.025 V, about 50 uV apart, and the
  // mimic 250 points over the full 20 V. Both use the 10V factor for PPMFSR.
  const Case cases[] = {
      {8, "10V Singled Ended Fine Resolution Range:\n", "data/test_output_10V_fine.csv", 1000, -0.025, 0.05, 1100},
      {9, "Calibration Output Test:\n", "data/test_output_cal_test.csv", 250, -10.0, 20.0, 260},
  };
  for (const Case& c : cases) {
    std::size_t mark = bench.log_mark();
    StdoutCapture capture;
    run_output_voltage_tests(c.selector);
    EXPECT_EQ(mask_summaries(capture.finish()), HEADING + std::string(c.title) +
                                                    "  OUTPUT VOLTAGE ACCURACY  MAX * uV MIN * uV\n"
                                                    "  OUTPUT VOLTAGE LINEARITY MAX * uV MIN * uV\n");
    EXPECT_EQ(count_readings(bench.log_since(mark)), c.readings) << c.selector;
    check_point_file(c.file, "INPUT,OUTPUT,ACCURACY,LINEARITY,PPMFSR", c.points, c.start, c.span, 47619.0);
  }
  EXPECT_FALSE(fs::exists("data/test_output_combined.csv"));
}

TEST(OutputVoltageTests, OneRangeReplacesOnlyItsOwnFile) {
  OpenBench bench("");
  testsupport::InFreshFolder folder("ovtest");
  fs::create_directory("data");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the run starts.
  std::ofstream("data/test_output_SE_10V.csv") << "earlier\n";
  std::ofstream("data/test_output_SE_2V5.csv") << "earlier\n";
  StdoutCapture capture;
  run_output_voltage_tests(3);
  EXPECT_EQ(mask_values(capture.finish()), HEADING + std::string(RANGE_LINES[2]));
  EXPECT_EQ(read_file("data/test_output_SE_10V.csv"), "earlier\n");
  // The exact line count shows that the old content was replaced and not appended to: a leftover
  // "earlier" would make one line too many or spoil the header.
  check_point_file("data/test_output_SE_2V5.csv", "INPUT,OUTPUT,ACCURACY,LINEARITY,PPMFSR", 125, -2.5, 5.0, 190476.0);
  EXPECT_FALSE(fs::exists("data/test_output_combined.csv"));
  // Two entries, the ones created above, so the run added no other file to the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator("data"), fs::directory_iterator()), 2);
}

// data/ cannot be made (a file of that name is in the way): each test says so once and
// still measures and judges.
TEST(OutputVoltageTests, AFileThatCannotBeCreatedIsReportedOnceAndTheTestGoesOn) {
  OpenBench bench("");
  testsupport::InFreshFolder folder("ovtest");
  std::ofstream("data") << "not a folder\n";
  std::size_t mark = bench.log_mark();
  StdoutCapture capture;
  run_output_voltage_tests(0);
  // The message comes after the heading and before the result lines, with an empty line in front
  // of it. The result lines are those of a passing run.
  EXPECT_EQ(mask_values(capture.finish()),
            HEADING + std::string("\nError CREATING result file data/test_output_offset.csv\n") + OFFSET_LINES);
  EXPECT_EQ(count_readings(bench.log_since(mark)), 130);
  EXPECT_EQ(read_file("data"), "not a folder\n");
}

// Uncalibrated, every range is off in accuracy but not in linearity; a calibration
// against the meter puts it right.
TEST(OutputVoltageTests, UncalibratedBoardFailsAccuracyUntilCalibrated) {
  OpenBench bench("--fault uncalibrated");
  testsupport::InFreshFolder folder("ovtest");
  StdoutCapture before;
  run_output_voltage_tests(10);
  // For the offset test the second accuracy line alone goes out of limits, while the ranges fail
  // both of theirs. The linearity lines keep their P.
  std::string expected = HEADING + with_failures(OFFSET_LINES, {2});
  for (const char* lines : RANGE_LINES) expected += with_failures(lines, {1, 2});
  EXPECT_EQ(mask_values(before.finish()), expected);

  // A global that has to be set before the external calibration is asked for. The bench stays open
  // from the first run to the last, so the calibration acts on the same simulated board that
  // failed above.
  external_cal_available = true;
  StdoutCapture calibration;
  EXPECT_EQ(bench_src_calibration(CAL_EXT), 0u);
  calibration.finish();
  StdoutCapture after;
  run_output_voltage_tests(10);
  EXPECT_EQ(mask_values(after.finish()), HEADING + std::string(OFFSET_LINES) + all_range_lines());
}

}  // namespace
