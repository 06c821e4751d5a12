// The straight-line fit, the judged result line and the small pieces every test group
// shares.
#include <cmath>
#include <cstdio>
#include <string>

#include "dmm/dmm.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/limit_table.h"
#include "source/bench_source.h"
#include "source/service_commands.h"
#include "console/console.h"
#include "events/run_events.h"

// Least-squares line through the points, from four running sums. Returns 0 when it refuses the
// input and then leaves *slope and *intercept as they were, so the caller still holds whatever it
// put there before.
int linear_regression(const double* x, const double* y, int count, double* slope, double* intercept) {
  if (count < 2) {
    std::fputs("linear_regression: too few data points.\n", stdout);
    return 0;
  }
  double sx = 0.0;
  double sy = 0.0;
  double sxy = 0.0;
  double sxx = 0.0;
  for (int i = 0; i < count; ++i) {
    sx += x[i];
    sy += y[i];
    sxy += x[i] * y[i];
    sxx += x[i] * x[i];
  }
  if (sxx == 0.0) {
    std::fputs("linear_regression: input x array contains all zeros.\n", stdout);
    return 0;
  }
  // Points (1,3) and (2,5) give sx 3, sy 8, sxy 13 and sxx 5, so the slope is (26 - 24) / (10 - 9)
  // = 2 and the intercept (8 - 6) / 2 = 1.
  double n = count;
  *slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  *intercept = (sy - sx * *slope) / n;
  return 1;
}

namespace {

// A value that is not a finite number (a dead meter's NaN, an infinite reading or a fit
// through them) is never within, whatever the limits.
bool within(double value, double lower, double upper) {
  return std::isfinite(value) && value >= lower && value <= upper;
}

// A failing line is printed in red and the colour then goes back to white, the colour
// run_basic_tests sets for the run.
void print_line(const char* label, const char* units, double value, double lower, double upper, bool passed) {
  if (!passed) set_text_colour(COLOUR_RED);
  std::printf("%-28s %+6.3e [%+6.3e,%+6.3e] %c %-7s\n", label, value, lower, upper, passed ? 'P' : 'F', units);
  if (!passed) set_text_colour(COLOUR_WHITE);
}

// The decision of a line within (or outside) [lower, upper] with the expanded uncertainty.
// Whatever the rule, a value that stands in for readings that never came says nothing
// about the unit: neither a pass nor a fail.
const char* decision_of(bool passed, double value, double lower, double upper, double uncertainty, bool measured) {
  // This comes before the rule is looked at, so even the simple rule cannot turn a missing
  // measurement into a pass or a fail.
  if (!measured) return "indeterminate";
  if (active_decision_rule() == DecisionRule::simple) return passed ? "pass" : "fail";
  if (!passed) return "fail";
  // The window shrinks by the uncertainty on both sides: with limits 0 to 10 and uncertainty 1, a
  // value of 8 is a pass, while 9.5 is inside the limits but indeterminate. An uncertainty above
  // half the window's width leaves no value that can pass.
  return within(value, lower + uncertainty, upper - uncertainty) ? "pass" : "indeterminate";
}

}  // namespace

// Judges against the limits exactly as given, both ends included. A NaN limit makes every value
// fail, which judge_line uses for a name that has no limit entry.
bool report_test_result(const char* label, const char* units, double value, double lower, double upper) {
  bool passed = within(value, lower, upper);
  print_line(label, units, value, lower, upper, passed);
  events_line(label, units, value, lower, upper, passed);
  return passed;
}

bool judge_line(const char* name, int ordinal, double value, double uncertainty, bool measured) {
  const LimitEntry* limit = active_limit(name, ordinal);
  if (limit == nullptr) return report_test_result(name, "", value, NAN, NAN);  // judged by nothing: fails
  double lower = limit->low + limit->guard;
  double upper = limit->high - limit->guard;
  // Without a finite uncertainty there is no decision to work out, so the event carries neither.
  if (!std::isfinite(uncertainty)) return report_test_result(name, limit->unit.c_str(), value, lower, upper);
  bool passed = within(value, lower, upper);
  print_line(name, limit->unit.c_str(), value, lower, upper, passed);
  events_line(name, limit->unit.c_str(), value, lower, upper, passed, uncertainty,
              decision_of(passed, value, lower, upper, uncertainty, measured));
  return passed;
}

void set_signal_path(KVS_HW_CONFIG bandwidth, KVS_HW_CONFIG connection) {
  bench_src_configure(KVS_HW_ATTEN_1_00);
  bench_src_configure(bandwidth);
  bench_src_configure(connection);
}

void connect_jig(std::int32_t jig_output, KVS_HW_CONFIG bandwidth, KVS_HW_CONFIG connection) {
  bench_src_test_jig_control(jig_output, true);
  set_signal_path(bandwidth, connection);
}

// Discarded readings still count in a group's ReadingPlan, so a changed count here must be matched
// there.
void discard_readings(int count) {
  for (int i = 0; i < count; ++i) dmm_read();
}

void hold_dacs_at(std::uint32_t offset_code) {
  bench_src_write_offset_dac(offset_code);
  bench_src_write_compound_dac(0, MID_SCALE_CODE, MID_SCALE_CODE);
}

void open_group(const char* banner, const DmmSetup& setup, Banner at) {
  dmm_ensure_ready();
  if (at == Banner::before_meter_set_up) std::fputs(banner, stdout);
  dmm_apply(setup);
  if (at == Banner::after_meter_set_up) std::fputs(banner, stdout);
}

void report_group_verdict(bool pass) { std::fputs(pass ? "    TEST PASSED\n" : "    TEST FAILED\n", stdout); }

// First code 1560 with step 2600 gives 1560 + 24 * 2600 = 63960 at point 24. Nothing is clamped,
// so the sweep's constants must keep the last point in the DAC's range.
std::uint32_t sweep_code(const CodeSweep& sweep, int point) {
  return sweep.first_code + sweep.step * static_cast<std::uint32_t>(point);
}

// The compound DAC takes the minor code before the major one, and the half not swept is held at
// mid-scale. An offset sweep ignores the range and leaves the compound DAC as it was last written.
void write_sweep_code(const CodeSweep& sweep, std::uint32_t code) {
  switch (sweep.dac) {
    case SweptDac::offset:
      bench_src_write_offset_dac(code);
      break;
    case SweptDac::major:
      bench_src_write_compound_dac(sweep.range, MID_SCALE_CODE, code);
      break;
    case SweptDac::minor:
      bench_src_write_compound_dac(sweep.range, code, MID_SCALE_CODE);
      break;
  }
}

void settle_at_first_code(const CodeSweep& sweep, int settling) {
  write_sweep_code(sweep, sweep.first_code);
  discard_readings(settling);
}

// Takes one reading straight after each write, with no settling reading between points; callers
// settle at the first code beforehand. Pass null for codes when the x values come from elsewhere.
void read_sweep(const CodeSweep& sweep, double* readings, double* codes) {
  for (int i = 0; i < sweep.points; ++i) {
    std::uint32_t code = sweep_code(sweep, i);
    write_sweep_code(sweep, code);
    if (codes != nullptr) codes[i] = code;
    readings[i] = dmm_read();
  }
}

bool reading_within(double reading, double expected, double tolerance) {
  return std::fabs(reading - expected) <= tolerance;  // false for a reading that is not a number
}

// The start values are reversed on purpose, so the first value between them replaces both. With a
// count of 0 they are returned unchanged.
LinearityExtremes extremes_of(const double* values, int count) {
  LinearityExtremes extremes{-1000.0, 1000.0};
  for (int i = 0; i < count; ++i) {
    // A NaN becomes both extremes and stays: no value compares greater or smaller.
    if (std::isnan(values[i]) || values[i] > extremes.largest) extremes.largest = values[i];
    if (std::isnan(values[i]) || values[i] < extremes.smallest) extremes.smallest = values[i];
  }
  return extremes;
}

// Each residual is the reading minus the fitted line: with gain 2 and offset 1, the point (3, 7.5)
// leaves 0.5. The caller's linearity array needs room for count values.
LinearityExtremes linearity_step(const double* x, const double* y, int count, double gain, double offset,
                                 double* linearity) {
  for (int i = 0; i < count; ++i) linearity[i] = y[i] - (gain * x[i] + offset);
  return extremes_of(linearity, count);
}

// A failed line does not stop the later ones from being judged and printed. A null offset label
// skips the offset line; ordinals 1 and 2 tell apart the limits of the largest and smallest
// residual, which share a label.
bool report_fit(const FitLimits& limits, double gain, double offset, const LinearityExtremes& extremes) {
  bool pass = judge_line(limits.gain_label, 1, gain);
  if (limits.offset_label != nullptr && !judge_line(limits.offset_label, 1, offset)) pass = false;
  if (!judge_line(limits.linearity_label, 1, extremes.largest)) pass = false;
  if (!judge_line(limits.linearity_label, 2, extremes.smallest)) pass = false;
  return pass;
}

namespace {

// "Offset DAC POS Gain" names the sweep "Offset DAC POS".
std::string sweep_name_of(const char* gain_label) {
  // A label without the suffix is returned whole, and so is one that is nothing but the suffix, so
  // the name is not cut to nothing.
  std::string name = gain_label;
  const std::string suffix = " Gain";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

// The points a fit used: y (in the unit before the '/' of gain_units) against x (the
// unit after it), and the residuals.
void tell_fit_sweep(const char* gain_label, const double* x, const double* y,
                    const double* residuals, int count) {
  if (!events_run_active()) return;
  const LimitEntry* gain = active_limit(gain_label, 1);
  std::string units = gain == nullptr ? "" : gain->unit;
  // With no slash, substr takes the whole unit for y and x gets an empty one.
  std::size_t slash = units.find('/');
  std::string y_unit = units.substr(0, slash);
  std::string x_unit = slash == std::string::npos ? "" : units.substr(slash + 1);
  const SweepColumn columns[] = {{"X", x_unit.c_str()}, {"Y", y_unit.c_str()}, {"RESIDUAL", y_unit.c_str()}};
  events_sweep_begin(sweep_name_of(gain_label).c_str(), columns, 3);
  for (int i = 0; i < count; ++i) {
    const double row[] = {x[i], y[i], residuals[i]};
    events_sweep_row(row, 3);
  }
}

}  // namespace

// The residuals must be computed before the sweep is told and judged, since both use them. If the
// regression refuses, the gain and offset passed in are used instead.
bool fit_and_report(const FitLimits& limits, const double* x, const double* y, int count, double* gain,
                    double* offset, double* linearity) {
  linear_regression(x, y, count, gain, offset);
  LinearityExtremes extremes = linearity_step(x, y, count, *gain, *offset, linearity);
  tell_fit_sweep(limits.gain_label, x, y, linearity, count);
  return report_fit(limits, *gain, *offset, extremes);
}

// Clears fits.passed on a failure and never sets it again, so one bad fit fails the group. The
// gain and offset stay in fits for the next call.
void judge_fit(GroupFits& fits, const FitLimits& limits, const double* x, const double* y, int count,
               double* linearity) {
  if (!fit_and_report(limits, x, y, count, &fits.gain, &fits.offset, linearity)) fits.passed = false;
}

// The row goes to the run events even when there is no file to write.
void write_csv_row(std::FILE* file, int columns, const double* values) {
  events_sweep_row(values, columns);
  if (file == nullptr) return;
  for (int column = 0; column < columns; ++column) {
    std::fprintf(file, column + 1 < columns ? "%12.9f," : "%12.9f\n", values[column]);
  }
}
