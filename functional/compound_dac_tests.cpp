// Compound DAC: the major and the minor half swept on their own on the +/-10 V and the
// +/-5 V range, then the major DAC again on the negative output.
#include <cstdio>

#include "dmm/dmm.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

namespace {

constexpr int POINTS = 75;
constexpr std::uint32_t STEP = 885;  // point 74 is code 65490
constexpr int SETTLING_READINGS = 5;

enum class Half { major, minor };

struct Sweep {
  Half swept;
  std::int32_t range;
  FitLimits limits;
};

const Sweep MAJOR_10V = {Half::major, 0,
                         {"Major DAC 10V Gain",      "lsb/v", -3276.8, -2964.7,
                          "Major DAC 10V Offset",    "lsb",   31129.6, 34406,
                          "Major DAC 10V Linearity", "lsb",   -1,      1}};
const Sweep MINOR_10V = {Half::minor, 0,
                         {"Minor DAC 10V Gain",      "lsb/v", -766771.2, -693739.8,
                          "Minor DAC 10V Offset",    "lsb",   29491,     36045,
                          "Minor DAC 10V Linearity", "lsb",   -16,       16}};
const Sweep MAJOR_5V = {Half::major, 1,
                        {"Major DAC 5V Gain",      "lsb/v", -6553.6, -5929.4,
                         "Major DAC 5V Offset",    "lsb",   31129.6, 34406,
                         "Major DAC 5V Linearity", "lsb",   -1,      1}};
const Sweep MINOR_5V = {Half::minor, 1,
                        {"Minor DAC 5V Gain",      "lsb/v", -1533542.4, -1387479.6,
                         "Minor DAC 5V Offset",    "lsb",   29491,      36045,
                         "Minor DAC 5V Linearity", "lsb",   -16,        16}};
const Sweep NEG_10V = {Half::major, 0,
                       {"Neg Output 10V Gain",      "lsb/v", 2964.7,  3276.8,
                        "Neg Output 10V Offset",    "lsb",   31129.6, 34406,
                        "Neg Output 10V Linearity", "lsb",   -1,      1}};

void write_point(const Sweep& sweep, std::uint32_t code) {
  if (sweep.swept == Half::major) {
    bench_src_write_compound_dac(sweep.range, MID_SCALE_CODE, code);
  } else {
    bench_src_write_compound_dac(sweep.range, code, MID_SCALE_CODE);
  }
}

void configure(KVS_HW_CONFIG bandwidth) {
  set_signal_path(bandwidth, KVS_HW_CONNECT_OUTPUT);
  bench_src_write_offset_dac(MID_SCALE_CODE);
}

// Starting write, settling readings, the 75 points, the fit and its four lines. `gain`
// and `offset` carry over from sweep to sweep, as a refused fit leaves them.
bool run_sweep(const Sweep& sweep, double* gain, double* offset) {
  double input[POINTS] = {};
  double output[POINTS] = {};
  double linearity[POINTS] = {};
  write_point(sweep, 0);
  discard_readings(SETTLING_READINGS);
  for (int i = 0; i < POINTS; ++i) {
    std::uint32_t code = STEP * static_cast<std::uint32_t>(i);
    write_point(sweep, code);
    output[i] = code;
    input[i] = dmm_read();
  }
  return fit_and_report(sweep.limits, input, output, POINTS, gain, offset, linearity);
}

// The five sweeps in the order they run, major ones on the major DAC set-up.
constexpr int SWEEP_READINGS = SETTLING_READINGS + POINTS;
constexpr ReadingBlock PLAN[] = {
    readings_with(SWEEP_READINGS, METER_10V_MAJOR_DAC), readings_with(SWEEP_READINGS, METER_1V_MINOR_DAC),
    readings_with(SWEEP_READINGS, METER_10V_MAJOR_DAC), readings_with(SWEEP_READINGS, METER_1V_MINOR_DAC),
    readings_with(SWEEP_READINGS, METER_10V_MAJOR_DAC)};

}  // namespace

const ReadingPlan COMPOUND_DAC_READINGS = plan_of(PLAN);

bool run_compound_dac_tests() {
  bool pass = true;
  // Judged as zeros should the first fit be refused: every gain window excludes 0.
  double gain = 0.0;
  double offset = 0.0;

  dmm_ensure_ready();
  dmm_apply(METER_10V_MAJOR_DAC);
  std::fputs("COMPOUND DAC TESTS ------------------------------------------------------------\n", stdout);
  bench_src_test_jig_control(JIG_POSITIVE, true);
  configure(KVS_HW_BANDWIDTH_LOW);
  if (!run_sweep(MAJOR_10V, &gain, &offset)) pass = false;

  dmm_apply(METER_1V_MINOR_DAC);
  configure(KVS_HW_BANDWIDTH_HIGH);
  if (!run_sweep(MINOR_10V, &gain, &offset)) pass = false;

  dmm_ensure_ready();
  dmm_apply(METER_10V_MAJOR_DAC);
  configure(KVS_HW_BANDWIDTH_HIGH);
  if (!run_sweep(MAJOR_5V, &gain, &offset)) pass = false;

  dmm_apply(METER_1V_MINOR_DAC);
  configure(KVS_HW_BANDWIDTH_HIGH);
  if (!run_sweep(MINOR_5V, &gain, &offset)) pass = false;

  std::fputs("NEGATIVE OUTPUT TESTS ---------------------------------------------------------\n", stdout);
  dmm_apply(METER_10V_MAJOR_DAC);
  bench_src_test_jig_control(JIG_NEGATIVE, true);
  configure(KVS_HW_BANDWIDTH_LOW);
  if (!run_sweep(NEG_10V, &gain, &offset)) pass = false;

  std::fputs(pass ? "    TEST PASSED\n" : "    TEST FAILED\n", stdout);
  return pass;
}
