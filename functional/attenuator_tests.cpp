// Attenuator: a ten-point major DAC sweep at attenuation 1.00 as the reference, then the
// same sweep at 0.75, 0.50 and 0.25 fitted against it.
#include "dmm/dmm.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

namespace {

// Ten points give each fit eight degrees of freedom. The count also sizes the arrays in
// run_attenuator_tests and enters PLAN.
constexpr int POINTS = 10;
constexpr std::uint32_t FIRST_CODE = 1560;
constexpr std::uint32_t STEP = 6935;  // point 9 is code 63975
constexpr int SETTLING_READINGS = 5;

// One attenuation and the window it is judged by. The fit's x is the unattenuated reading, so its
// gain is the attenuation itself: for 0.75 the window 0.7425 to 0.7575 is 1 % either way.
struct Setting {
  KVS_HW_CONFIG code;
  FitLimits limits;
};

const Setting SETTINGS[] = {
    {KVS_HW_ATTEN_0_75,
     {"Attenuator 0.75 Gain", "Attenuator 0.75 Offset", "Attenuator 0.75 Linearity"}},
    {KVS_HW_ATTEN_0_50,
     {"Attenuator 0.50 Gain", "Attenuator 0.50 Offset", "Attenuator 0.50 Linearity"}},
    {KVS_HW_ATTEN_0_25,
     {"Attenuator 0.25 Gain", "Attenuator 0.25 Offset", "Attenuator 0.25 Linearity"}},
};

// The major DAC on the +/-10 V range.
const CodeSweep MAJOR_SWEEP = {SweptDac::major, 0, FIRST_CODE, STEP, POINTS};

void sweep(double* readings) {
  settle_at_first_code(MAJOR_SWEEP, SETTLING_READINGS);
  read_sweep(MAJOR_SWEEP, readings, nullptr);
}

// The reference sweep, then one per setting.
const ReadingBlock PLAN[] = {
    readings_with((1 + std::size(SETTINGS)) * (SETTLING_READINGS + POINTS), METER_10V_MAJOR_DAC)};

}  // namespace

// With three settings this is 4 sweeps of 5 + 10 readings, 60 in all.
const ReadingPlan ATTENUATOR_READINGS = plan_of(PLAN);

bool run_attenuator_tests() {
  GroupFits fits;  // a refused first fit fails every gain window
  open_group("ATTENUATOR TESTS --------------------------------------------------------------\n",
             METER_10V_MAJOR_DAC, Banner::after_meter_set_up);

  double input[POINTS] = {};
  double output[POINTS] = {};
  double linearity[POINTS] = {};

  connect_jig(JIG_POSITIVE, KVS_HW_BANDWIDTH_LOW, KVS_HW_CONNECT_OUTPUT);
  bench_src_write_offset_dac(MID_SCALE_CODE);
  sweep(input);

  for (const Setting& setting : SETTINGS) {
    bench_src_configure(setting.code);
    sweep(output);
    judge_fit(fits, setting.limits, input, output, POINTS, linearity);
  }
  return fits.passed;
}
