// Output voltage tests: the source set through the library's own voltage calls, swept
// over each range, read with the voltmeter, fitted and judged, every point written to a
// CSV file under data/.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dmm/dmm.h"
#include "dmm/meter_model.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "source/bench_source.h"
#include "source/service_commands.h"
#include "console/console.h"
#include "events/run_events.h"

namespace {

// Capacity of the arrays in Sweep. No test may use more points, and the fine test's 1000 fill them
// exactly.
constexpr int MAX_POINTS = 1000;
// Both ends are included, so a sweep has 124 steps; the 124 in the step calculations must follow
// this count.
constexpr int RANGE_POINTS = 125;
constexpr int RANGE_COUNT = 7;
// Selector 0 is the offset test and 1 to 7 are the rows of RANGE_TESTS. This one runs those eight
// and the combined file, but not the fine or the calibration test.
constexpr int SELECT_ALL = 10;
constexpr int SELECT_FINE = 8;
constexpr int SELECT_CALIBRATION = 9;
// Readings taken only to settle, at the start of each test.
constexpr int OFFSET_SETTLING = 5;
constexpr int RANGE_SETTLING = 100;
constexpr int FINE_SETTLING = 100;
constexpr int CALIBRATION_SETTLING = 10;
constexpr int FINE_POINTS = 1000;
constexpr int CALIBRATION_POINTS = 250;

struct RangeTest {
  const char* file;
  const char* column;  // its linearity's heading in the combined file
  std::int32_t jig_output;
  OUTPUT_RANGE_ENUM range;
  double start;
  double span;
  double ppmfsr_factor;  // as calibrated on the original bench, not recomputed
  const char* accuracy_label;
  const char* linearity_label;
};

const RangeTest RANGE_TESTS[RANGE_COUNT] = {
    {"data/test_output_SE_10V.csv", "10V SE", JIG_POSITIVE, OUTPUT_SE_10V, -10.0, 20.0, 47619.0,
     "10V SE Accuracy", "10V SE Linearity"},
    {"data/test_output_SE_5V.csv", "5V SE", JIG_POSITIVE, OUTPUT_SE_5V, -5.0, 10.0, 95238.1,
     "5V SE Accuracy", "5V SE Linearity"},
    {"data/test_output_SE_2V5.csv", "2.5V SE", JIG_POSITIVE, OUTPUT_SE_2V5, -2.5, 5.0, 190476.0,
     "2.5V SE Accuracy", "2.5V SE Linearity"},
    {"data/test_output_DIFF_20V.csv", "20V DIFF", JIG_DIFFERENTIAL, OUTPUT_DIFF_20V, -10.0, 20.0, 23809.5,
     "20V DIFF Accuracy", "20V DIFF Linearity"},
    {"data/test_output_DIFF_10V.csv", "10V DIFF", JIG_DIFFERENTIAL, OUTPUT_DIFF_10V, -10.0, 20.0, 47619.0,
     "10V DIFF Accuracy", "10V DIFF Linearity"},
    {"data/test_output_DIFF_5V.csv", "5V DIFF", JIG_DIFFERENTIAL, OUTPUT_DIFF_5V, -5.0, 10.0, 95238.1,
     "5V DIFF Accuracy", "5V DIFF Linearity"},
    {"data/test_output_DIFF_2V5.csv", "2.5V DIFF", JIG_DIFFERENTIAL, OUTPUT_DIFF_2V5, -2.5, 5.0, 190476.0,
     "2.5V DIFF Accuracy", "2.5V DIFF Linearity"},
};

// One call's working data.
struct Sweep {
  double input[MAX_POINTS];
  double output[MAX_POINTS];
  double accuracy[MAX_POINTS];
  double linearity[MAX_POINTS];
  double gain;
  double offset;
  LinearityExtremes accuracy_extremes;
  LinearityExtremes linearity_extremes;
  bool reading_failed;  // a point's reading gave none: its lines were judged on no data
};

// One point's reading; a reading that gave none marks the sweep.
double read_point(Sweep& s) {
  double volts = dmm_read();
  s.reading_failed = s.reading_failed || dmm_read_failed();
  return volts;
}

// The columns of the offset test's rows, and of each range's (with the PPMFSR column).
const SweepColumn SWEEP_COLUMNS[] = {
    {"INPUT", "v"}, {"OUTPUT", "v"}, {"ACCURACY", "v"}, {"LINEARITY", "v"}, {"PPMFSR", "ppm"}};
constexpr int OFFSET_COLUMNS = 4;
constexpr int RANGE_COLUMNS = 5;

// A CSV file of points, told as a sweep of the same name.
struct ResultFile {
  const char* name;
  std::FILE* file;  // nullptr when it could not be created
};

// Creates the file, and data/ first when it is missing. A file that cannot be created
// is reported once; the test measures and judges all the same, writing nowhere.
ResultFile open_result_file(const char* name) {
  std::FILE* file = std::fopen(name, "w");
  if (file == nullptr) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ignored);
    file = std::fopen(name, "w");
  }
  if (file == nullptr) print_colour_str(COLOUR_RED, "\nError CREATING result file %s\n", name);
  return {name, file};
}

void close_result_file(const ResultFile& result) {
  if (result.file == nullptr) return;
  std::fflush(result.file);
  std::fclose(result.file);
}

// The heading line of the file from its columns; the sweep begins with them.
void write_heading(const ResultFile& result, const SweepColumn* columns, int count) {
  events_sweep_begin(result.name, columns, count);
  if (result.file == nullptr) return;
  for (int c = 0; c < count; ++c) {
    std::fputs(columns[c].name, result.file);
    std::fputc(c + 1 < count ? ',' : '\n', result.file);
  }
}

// Fit, the linearity and the accuracy of every point with their extremes, then the rows.
// A PPMFSR factor of 0 writes the four-column rows of the offset test.
void fit_and_write(Sweep& s, int points, const ResultFile& file, double ppmfsr_factor, double* ppmfsr_column) {
  linear_regression(s.input, s.output, points, &s.gain, &s.offset);
  int columns = ppmfsr_factor == 0.0 ? OFFSET_COLUMNS : RANGE_COLUMNS;
  write_heading(file, SWEEP_COLUMNS, columns);
  s.linearity_extremes = linearity_step(s.input, s.output, points, s.gain, s.offset, s.linearity);
  for (int i = 0; i < points; ++i) s.accuracy[i] = s.output[i] - s.input[i];
  s.accuracy_extremes = extremes_of(s.accuracy, points);
  for (int i = 0; i < points; ++i) {
    double row[5] = {s.input[i], s.output[i], s.accuracy[i], s.linearity[i], s.linearity[i] * ppmfsr_factor};
    if (ppmfsr_column != nullptr) ppmfsr_column[i] = row[4];
    write_csv_row(file.file, columns, row);
  }
}

// The meter's expanded uncertainty (k=2) of the sweep's lines, from its accuracy on the
// sweeps' set-up taken as the half-width of a rectangular distribution (u = a / sqrt 3).
// An accuracy line carries all of it at the sweep's largest |input|; a linearity line,
// its fit having taken out the meter's gain and offset, only the part of the range.
// NaN when the meter model's accuracy is not known.
struct SweepUncertainty {
  double accuracy;
  double linearity;
};

SweepUncertainty sweep_uncertainty(const Sweep& s, int points) {
  const MeterAccuracy* spec = meter_accuracy(current_meter_model(), METER_10V_SWEEP.range, METER_10V_SWEEP.nplc);
  if (spec == nullptr) return {NAN, NAN};
  double largest = 0.0;
  for (int i = 0; i < points; ++i) largest = std::fmax(largest, std::fabs(s.input[i]));
  double of_range = spec->ppm_of_range * 1e-6 * METER_10V_SWEEP.range;
  double k_over_root3 = 2.0 / std::sqrt(3.0);
  return {k_over_root3 * (spec->ppm_of_reading * 1e-6 * largest + of_range), k_over_root3 * of_range};
}

void report_accuracy_and_linearity(const Sweep& s, int points, const char* accuracy_label,
                                   const char* linearity_label) {
  SweepUncertainty u = sweep_uncertainty(s, points);
  bool measured = !s.reading_failed;
  judge_line(accuracy_label, 1, s.accuracy_extremes.largest, u.accuracy, measured);
  judge_line(accuracy_label, 2, s.accuracy_extremes.smallest, u.accuracy, measured);
  judge_line(linearity_label, 1, s.linearity_extremes.largest, u.linearity, measured);
  judge_line(linearity_label, 2, s.linearity_extremes.smallest, u.linearity, measured);
}

// Shows the extremes without judging them: 0.000012 V is printed as 12.000 uV.
void print_microvolt_summary(const Sweep& s) {
  std::printf("  OUTPUT VOLTAGE ACCURACY  MAX %6.3f uV MIN %6.3f uV\n", s.accuracy_extremes.largest * 1000000.0,
              s.accuracy_extremes.smallest * 1000000.0);
  std::printf("  OUTPUT VOLTAGE LINEARITY MAX %6.3f uV MIN %6.3f uV\n", s.linearity_extremes.largest * 1000000.0,
              s.linearity_extremes.smallest * 1000000.0);
}

void offset_voltage_test(Sweep& s) {
  constexpr double START = -10.0;
  constexpr double STEP = 20.0 / 124;
  ResultFile file = open_result_file("data/test_output_offset.csv");
  bench_src_test_jig_control(JIG_POSITIVE, true);
  bench_src_output_offset_voltage(START);
  discard_readings(OFFSET_SETTLING);
  s.reading_failed = false;
  for (int i = 0; i < RANGE_POINTS; ++i) {
    s.input[i] = START + i * STEP;
    bench_src_output_offset_voltage(s.input[i]);
    s.output[i] = read_point(s);
  }
  fit_and_write(s, RANGE_POINTS, file, 0.0, nullptr);
  report_accuracy_and_linearity(s, RANGE_POINTS, "Offset Voltage Accuracy", "Offset Voltage Linearity");
  close_result_file(file);
}

void range_test(Sweep& s, const RangeTest& test, double* combined_column) {
  ResultFile file{};
  // The 10 V single-ended test follows the offset test, which leaves +10 V of offset:
  // the offset goes back to 0 V before the output moves, to keep within the headroom.
  if (test.range == OUTPUT_SE_10V) {
    bench_src_test_jig_control(test.jig_output, true);
    file = open_result_file(test.file);
    bench_src_output_offset_voltage(0.0);
    bench_src_output_voltage(test.range, test.start);
  } else {
    file = open_result_file(test.file);
    bench_src_test_jig_control(test.jig_output, true);
    bench_src_output_voltage(test.range, test.start);
    bench_src_output_offset_voltage(0.0);
  }
  discard_readings(RANGE_SETTLING);
  double step = test.span / 124;
  s.reading_failed = false;
  for (int i = 0; i < RANGE_POINTS; ++i) {
    s.input[i] = test.start + i * step;
    bench_src_output_voltage(test.range, s.input[i]);
    s.output[i] = read_point(s);
  }
  fit_and_write(s, RANGE_POINTS, file, test.ppmfsr_factor, combined_column);
  report_accuracy_and_linearity(s, RANGE_POINTS, test.accuracy_label, test.linearity_label);
  close_result_file(file);
}

void write_combined_file(const double (*combined_linearity)[RANGE_POINTS]) {
  ResultFile file = open_result_file("data/test_output_combined.csv");
  SweepColumn columns[RANGE_COUNT];
  for (int column = 0; column < RANGE_COUNT; ++column) columns[column] = {RANGE_TESTS[column].column, ""};
  write_heading(file, columns, RANGE_COUNT);
  for (int i = 0; i < RANGE_POINTS; ++i) {
    double row[RANGE_COUNT];
    for (int column = 0; column < RANGE_COUNT; ++column) row[column] = combined_linearity[column][i];
    write_csv_row(file.file, RANGE_COUNT, row);
  }
  close_result_file(file);
}

void fine_range_test(Sweep& s) {
  constexpr int POINTS = FINE_POINTS;
  constexpr double START = -0.025;
  constexpr double STEP = 0.05 / 999;
  set_text_colour(COLOUR_MAGENTA);
  std::fputs("10V Singled Ended Fine Resolution Range:\n", stdout);
  set_text_colour(COLOUR_WHITE);
  bench_src_test_jig_control(JIG_POSITIVE, true);
  ResultFile file = open_result_file("data/test_output_10V_fine.csv");
  bench_src_output_voltage(OUTPUT_SE_10V, START);
  bench_src_output_offset_voltage(0.0);
  discard_readings(FINE_SETTLING);
  for (int i = 0; i < POINTS; ++i) {
    s.input[i] = START + i * STEP;
    bench_src_output_voltage(OUTPUT_SE_10V, s.input[i]);
    s.output[i] = dmm_read();
  }
  fit_and_write(s, POINTS, file, 47619.0, nullptr);
  print_microvolt_summary(s);
  close_result_file(file);
}

// Output and offset driven in opposite directions, as the linearity calibration does.
void calibration_output_test(Sweep& s) {
  constexpr int POINTS = CALIBRATION_POINTS;
  constexpr double START = -10.0;
  constexpr double STEP = 20.0 / 249;
  set_text_colour(COLOUR_MAGENTA);
  std::fputs("Calibration Output Test:\n", stdout);
  set_text_colour(COLOUR_WHITE);
  dmm_apply(METER_10V_SWEEP_AUTO_ZERO);
  bench_src_test_jig_control(JIG_POSITIVE, true);
  ResultFile file = open_result_file("data/test_output_cal_test.csv");
  bench_src_output_voltage(OUTPUT_SE_10V, START);
  bench_src_output_offset_voltage(-START);
  discard_readings(CALIBRATION_SETTLING);
  for (int i = 0; i < POINTS; ++i) {
    s.input[i] = START + i * STEP;
    bench_src_output_voltage(OUTPUT_SE_10V, s.input[i]);
    bench_src_output_offset_voltage(-s.input[i]);
    s.output[i] = dmm_read();
  }
  fit_and_write(s, POINTS, file, 47619.0, nullptr);
  print_microvolt_summary(s);
  close_result_file(file);
}

}  // namespace

ReadingPlan output_voltage_readings(int selector) {
  static ReadingBlock plan[1];
  if (selector == SELECT_FINE) {
    plan[0] = readings_with(FINE_SETTLING + FINE_POINTS, METER_10V_SWEEP);
  } else if (selector == SELECT_CALIBRATION) {
    plan[0] = readings_with(CALIBRATION_SETTLING + CALIBRATION_POINTS, METER_10V_SWEEP_AUTO_ZERO);
  } else {
    bool all = selector == SELECT_ALL;
    int ranges = all ? RANGE_COUNT : selector >= 1 && selector <= RANGE_COUNT ? 1 : 0;
    int offset = all || selector == 0 ? OFFSET_SETTLING + RANGE_POINTS : 0;
    plan[0] = readings_with(offset + ranges * (RANGE_SETTLING + RANGE_POINTS), METER_10V_SWEEP);
  }
  return plan_of(plan);
}

void run_output_voltage_tests(int selector) {
  static Sweep sweep;  // 32 kB of points: kept off the stack, filled anew by every test
  static double combined_linearity[RANGE_COUNT][RANGE_POINTS];
  sweep = Sweep{};
  RunGroup told("output", "output voltage tests", output_voltage_readings(selector));
  for (auto& column : combined_linearity) {
    for (double& value : column) value = 0.0;
  }

  dmm_ensure_ready();
  dmm_apply(METER_10V_SWEEP);
  std::fputs("OUTPUT VOLTAGE TESTS ----------------------------------------------------------\n", stdout);
  bench_src_configure(KVS_HW_BANDWIDTH_LOW);
  bench_src_configure(KVS_HW_CONNECT_OUTPUT);
  bench_src_output_offset_voltage(0.0);
  bench_src_output_voltage(OUTPUT_SE_10V, 0.0);

  if (selector == 0 || selector == SELECT_ALL) offset_voltage_test(sweep);
  for (int r = 0; r < RANGE_COUNT; ++r) {
    if (selector == r + 1 || selector == SELECT_ALL) range_test(sweep, RANGE_TESTS[r], combined_linearity[r]);
  }
  if (selector == SELECT_ALL) write_combined_file(combined_linearity);
  if (selector == SELECT_FINE) fine_range_test(sweep);
  if (selector == SELECT_CALIBRATION) calibration_output_test(sweep);

  bench_src_output_voltage(OUTPUT_SE_10V, 0.0);
  bench_src_output_offset_voltage(0.0);
}
