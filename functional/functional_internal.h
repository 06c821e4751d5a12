// Pieces the functional test groups share: the signal path to the meter, settling
// readings, the residual pass of a fitted sweep and its four result lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "functional/meter_setups.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

// Test-jig output selections.
constexpr std::int32_t JIG_POSITIVE = 0;
constexpr std::int32_t JIG_NEGATIVE = 1;
constexpr std::int32_t JIG_DIFFERENTIAL = 2;

constexpr std::uint32_t MID_SCALE_CODE = 0x8000;

// Attenuation 1.00, then `bandwidth`, then `connection`.
void set_signal_path(KVS_HW_CONFIG bandwidth, KVS_HW_CONFIG connection);
// The jig on `jig_output` with its external IRQ line high, then set_signal_path.
void connect_jig(std::int32_t jig_output, KVS_HW_CONFIG bandwidth, KVS_HW_CONFIG connection);
// Readings taken only so that the source and the meter settle.
void discard_readings(int count);
// The offset DAC at `offset_code`, then both halves of the compound DAC at mid-scale on
// the +/-10 V range.
void hold_dacs_at(std::uint32_t offset_code);

// Where a group's banner line comes: before or after the meter's set-up, which prints
// of its own should the meter be lost.
enum class Banner { before_meter_set_up, after_meter_set_up };
// A group's start: the meter made ready and given `setup`, and the banner line.
void open_group(const char* banner, const DmmSetup& setup, Banner at);
// A group's last line: "    TEST PASSED" or "    TEST FAILED".
void report_group_verdict(bool pass);

// What a sweep steps through its codes: the offset DAC, or one half of the compound DAC
// with the other half at mid-scale.
enum class SweptDac { offset, major, minor };

struct CodeSweep {
  SweptDac dac;
  std::int32_t range;  // the compound DAC's range; unused for the offset DAC
  std::uint32_t first_code;
  std::uint32_t step;
  int points;
};

std::uint32_t sweep_code(const CodeSweep& sweep, int point);
void write_sweep_code(const CodeSweep& sweep, std::uint32_t code);
// The first code written, then `settling` readings discarded while it settles.
void settle_at_first_code(const CodeSweep& sweep, int settling);
// Each point's code written, then read with the meter: the readings into `readings`,
// and the codes into `codes` unless it is nullptr.
void read_sweep(const CodeSweep& sweep, double* readings, double* codes);

struct LinearityExtremes {
  double largest;
  double smallest;
};

// True when a reading lies within `tolerance` of `expected` (a difference equal to it
// passes); a reading that is not a finite number never does.
bool reading_within(double reading, double expected, double tolerance);

// The largest value starts at -1000 and the smallest at +1000, each replaced by a
// strictly greater (smaller) value; a value that is not a number becomes both extremes,
// so that the lines judging them fail.
LinearityExtremes extremes_of(const double* values, int count);

// linearity[i] = y[i] - (gain * x[i] + offset), and the extremes_of them.
LinearityExtremes linearity_step(const double* x, const double* y, int count, double gain, double offset,
                                 double* linearity);

// What a fitted sweep judges: the names of its lines, whose limits and units the active
// limit set gives. An offset label of nullptr leaves the offset unjudged.
struct FitLimits {
  const char* gain_label;
  const char* offset_label;
  const char* linearity_label;
};

// Gain, offset, largest and smallest residual, in this order; true when every line passed.
bool report_fit(const FitLimits& limits, double gain, double offset, const LinearityExtremes& extremes);

// A fitted sweep judged: the fit of y against x (a refused fit leaves `gain` and
// `offset` as they were), the residuals into `linearity`, then report_fit.
bool fit_and_report(const FitLimits& limits, const double* x, const double* y, int count, double* gain,
                    double* offset, double* linearity);

// A group's fits in the order they run. The gain and the offset carry over from fit to
// fit, as a refused fit leaves them: zeros before the first, which fail every gain
// window that excludes 0. The group passes while every fit does.
struct GroupFits {
  double gain = 0.0;
  double offset = 0.0;
  bool passed = true;
};

// fit_and_report with the group's gain and offset; a failed line fails the group.
void judge_fit(GroupFits& fits, const FitLimits& limits, const double* x, const double* y, int count,
               double* linearity);

// One CSV row of `columns` numbers in "%12.9f", never cut however long it is.
void write_csv_row(std::FILE* file, int columns, const double* values);
