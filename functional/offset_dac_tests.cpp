// Offset DAC: code against voltage on the positive and the negative output, then the
// common-mode check of the differential output against the positive output.
#include "dmm/dmm.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

namespace {

constexpr int SWEEP_POINTS = 75;
constexpr std::uint32_t SWEEP_FIRST_CODE = 1560;
constexpr std::uint32_t SWEEP_STEP = 843;
constexpr int CMV_POINTS = 31;
constexpr std::uint32_t CMV_FIRST_CODE = 17165;
constexpr std::uint32_t CMV_STEP = 1040;
constexpr int SETTLING_READINGS = 10;

const FitLimits POS_LIMITS = {"Offset DAC POS Gain", "Offset DAC POS Offset", "Offset DAC POS Linearity"};
const FitLimits NEG_LIMITS = {"Offset DAC NEG Gain", "Offset DAC NEG Offset", "Offset DAC NEG Linearity"};
// The CMV offset is not judged.
const FitLimits CMV_LIMITS = {"Offset DAC CMV Gain", nullptr, "Offset DAC CMV Linearity"};

const CodeSweep SWEEP = {SweptDac::offset, 0, SWEEP_FIRST_CODE, SWEEP_STEP, SWEEP_POINTS};
const CodeSweep CMV_SWEEP = {SweptDac::offset, 0, CMV_FIRST_CODE, CMV_STEP, CMV_POINTS};

struct Sweep {
  std::int32_t output;
  const FitLimits* limits;
};
const Sweep SWEEPS[] = {{JIG_POSITIVE, &POS_LIMITS}, {JIG_NEGATIVE, &NEG_LIMITS}};

// Jig on `output`, attenuation 1.00, bandwidth low, connected to the output, compound
// DAC at mid-scale, offset DAC at the sweep's first code, then the settling readings.
void set_up_sweep(std::int32_t output, const CodeSweep& sweep) {
  connect_jig(output, KVS_HW_BANDWIDTH_LOW, KVS_HW_CONNECT_OUTPUT);
  hold_dacs_at(sweep.first_code);
  discard_readings(SETTLING_READINGS);
}

const ReadingBlock PLAN[] = {
    readings_with(std::size(SWEEPS) * (SETTLING_READINGS + SWEEP_POINTS) + 2 * (SETTLING_READINGS + CMV_POINTS),
                  METER_10V_OFFSET_DAC)};  // the sweeps, then the positive and the differential CMV pass

}  // namespace

const ReadingPlan OFFSET_DAC_READINGS = plan_of(PLAN);

bool run_offset_dac_tests() {
  GroupFits fits;  // a refused first fit fails every gain window but the CMV one
  open_group("OFFSET DAC TESTS --------------------------------------------------------------\n",
             METER_10V_OFFSET_DAC, Banner::before_meter_set_up);

  double input[SWEEP_POINTS] = {};
  double output[SWEEP_POINTS] = {};
  double linearity[SWEEP_POINTS] = {};

  for (const Sweep& sweep : SWEEPS) {
    set_up_sweep(sweep.output, SWEEP);
    read_sweep(SWEEP, input, output);
    judge_fit(fits, *sweep.limits, input, output, SWEEP_POINTS, linearity);
  }

  // Common mode: the differential output must not follow the offset DAC.
  set_up_sweep(JIG_POSITIVE, CMV_SWEEP);
  read_sweep(CMV_SWEEP, input, nullptr);
  bench_src_test_jig_control(JIG_DIFFERENTIAL, true);
  hold_dacs_at(CMV_FIRST_CODE);
  discard_readings(SETTLING_READINGS);
  read_sweep(CMV_SWEEP, output, nullptr);
  judge_fit(fits, CMV_LIMITS, input, output, CMV_POINTS, linearity);

  connect_jig(JIG_POSITIVE, KVS_HW_BANDWIDTH_LOW, KVS_HW_CONNECT_CAL);
  hold_dacs_at(MID_SCALE_CODE);
  report_group_verdict(fits.passed);
  return fits.passed;
}
