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

struct Sweep {
  CodeSweep codes;
  FitLimits limits;
};

// A sweep of one half of the compound DAC from code 0, the other half at mid-scale.
constexpr CodeSweep codes_of(SweptDac half, std::int32_t range) { return {half, range, 0, STEP, POINTS}; }

const Sweep MAJOR_10V = {codes_of(SweptDac::major, 0),
                         {"Major DAC 10V Gain", "Major DAC 10V Offset", "Major DAC 10V Linearity"}};
const Sweep MINOR_10V = {codes_of(SweptDac::minor, 0),
                         {"Minor DAC 10V Gain", "Minor DAC 10V Offset", "Minor DAC 10V Linearity"}};
const Sweep MAJOR_5V = {codes_of(SweptDac::major, 1),
                        {"Major DAC 5V Gain", "Major DAC 5V Offset", "Major DAC 5V Linearity"}};
const Sweep MINOR_5V = {codes_of(SweptDac::minor, 1),
                        {"Minor DAC 5V Gain", "Minor DAC 5V Offset", "Minor DAC 5V Linearity"}};
const Sweep NEG_10V = {codes_of(SweptDac::major, 0),
                       {"Neg Output 10V Gain", "Neg Output 10V Offset", "Neg Output 10V Linearity"}};

void configure(KVS_HW_CONFIG bandwidth) {
  set_signal_path(bandwidth, KVS_HW_CONNECT_OUTPUT);
  bench_src_write_offset_dac(MID_SCALE_CODE);
}

// Starting write, settling readings, the 75 points, the fit and its four lines.
void run_sweep(const Sweep& sweep, GroupFits& fits) {
  double input[POINTS] = {};
  double output[POINTS] = {};
  double linearity[POINTS] = {};
  settle_at_first_code(sweep.codes, SETTLING_READINGS);
  read_sweep(sweep.codes, input, output);
  judge_fit(fits, sweep.limits, input, output, POINTS, linearity);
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
  GroupFits fits;  // a refused first fit fails every gain window

  open_group("COMPOUND DAC TESTS ------------------------------------------------------------\n",
             METER_10V_MAJOR_DAC, Banner::after_meter_set_up);
  bench_src_test_jig_control(JIG_POSITIVE, true);
  configure(KVS_HW_BANDWIDTH_LOW);
  run_sweep(MAJOR_10V, fits);

  dmm_apply(METER_1V_MINOR_DAC);
  configure(KVS_HW_BANDWIDTH_HIGH);
  run_sweep(MINOR_10V, fits);

  dmm_ensure_ready();
  dmm_apply(METER_10V_MAJOR_DAC);
  configure(KVS_HW_BANDWIDTH_HIGH);
  run_sweep(MAJOR_5V, fits);

  dmm_apply(METER_1V_MINOR_DAC);
  configure(KVS_HW_BANDWIDTH_HIGH);
  run_sweep(MINOR_5V, fits);

  std::fputs("NEGATIVE OUTPUT TESTS ---------------------------------------------------------\n", stdout);
  dmm_apply(METER_10V_MAJOR_DAC);
  bench_src_test_jig_control(JIG_NEGATIVE, true);
  configure(KVS_HW_BANDWIDTH_LOW);
  run_sweep(NEG_10V, fits);

  report_group_verdict(fits.passed);
  return fits.passed;
}
