// Offset DAC: code against voltage on the positive and the negative output, then the
// common-mode check of the differential output against the positive output.
#include <cstdio>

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

const FitLimits POS_LIMITS = {"Offset DAC POS Gain",      "lsb/v", 2964.7,  3276.8,
                              "Offset DAC POS Offset",    "lsb",   31129.6, 34406,
                              "Offset DAC POS Linearity", "lsb",   -1,      1};
const FitLimits NEG_LIMITS = {"Offset DAC NEG Gain",      "lsb/v", 2964.7,  3276.8,
                              "Offset DAC NEG Offset",    "lsb",   31129.6, 34406,
                              "Offset DAC NEG Linearity", "lsb",   -1,      1};
// The CMV offset is not judged.
const FitLimits CMV_LIMITS = {"Offset DAC CMV Gain",      "v/v", -0.002,   0.002,
                              nullptr,                    nullptr, 0.0,    0.0,
                              "Offset DAC CMV Linearity", "v",   -0.00015, 0.00015};

struct Sweep {
  std::int32_t output;
  const FitLimits* limits;
};
const Sweep SWEEPS[] = {{JIG_POSITIVE, &POS_LIMITS}, {JIG_NEGATIVE, &NEG_LIMITS}};

// Jig on `output`, attenuation 1.00, bandwidth low, connected to the output, compound
// DAC at mid-scale, offset DAC at `first_code`, then the settling readings.
void set_up_sweep(std::int32_t output, std::uint32_t first_code) {
  connect_jig(output, KVS_HW_BANDWIDTH_LOW, KVS_HW_CONNECT_OUTPUT);
  bench_src_write_offset_dac(first_code);
  bench_src_write_compound_dac(0, MID_SCALE_CODE, MID_SCALE_CODE);
  discard_readings(SETTLING_READINGS);
}

const ReadingBlock PLAN[] = {
    readings_with(std::size(SWEEPS) * (SETTLING_READINGS + SWEEP_POINTS) + 2 * (SETTLING_READINGS + CMV_POINTS),
                  METER_10V_OFFSET_DAC)};  // the sweeps, then the positive and the differential CMV pass

}  // namespace

const ReadingPlan OFFSET_DAC_READINGS = plan_of(PLAN);

bool run_offset_dac_tests() {
  bool pass = true;
  dmm_ensure_ready();
  std::fputs("OFFSET DAC TESTS --------------------------------------------------------------\n", stdout);
  dmm_apply(METER_10V_OFFSET_DAC);

  double input[SWEEP_POINTS] = {};
  double output[SWEEP_POINTS] = {};
  double linearity[SWEEP_POINTS] = {};
  // A refused first fit is judged with zeros, which fail every gain window but the CMV one.
  double gain = 0.0;
  double offset = 0.0;

  for (const Sweep& sweep : SWEEPS) {
    set_up_sweep(sweep.output, SWEEP_FIRST_CODE);
    for (int i = 0; i < SWEEP_POINTS; ++i) {
      std::uint32_t code = SWEEP_FIRST_CODE + SWEEP_STEP * static_cast<std::uint32_t>(i);
      bench_src_write_offset_dac(code);
      output[i] = code;
      input[i] = dmm_read();
    }
    if (!fit_and_report(*sweep.limits, input, output, SWEEP_POINTS, &gain, &offset, linearity)) pass = false;
  }

  // Common mode: the differential output must not follow the offset DAC.
  set_up_sweep(JIG_POSITIVE, CMV_FIRST_CODE);
  for (int i = 0; i < CMV_POINTS; ++i) {
    bench_src_write_offset_dac(CMV_FIRST_CODE + CMV_STEP * static_cast<std::uint32_t>(i));
    input[i] = dmm_read();
  }
  bench_src_test_jig_control(JIG_DIFFERENTIAL, true);
  bench_src_write_offset_dac(CMV_FIRST_CODE);
  bench_src_write_compound_dac(0, MID_SCALE_CODE, MID_SCALE_CODE);
  discard_readings(SETTLING_READINGS);
  for (int i = 0; i < CMV_POINTS; ++i) {
    bench_src_write_offset_dac(CMV_FIRST_CODE + CMV_STEP * static_cast<std::uint32_t>(i));
    output[i] = dmm_read();
  }
  if (!fit_and_report(CMV_LIMITS, input, output, CMV_POINTS, &gain, &offset, linearity)) pass = false;

  connect_jig(JIG_POSITIVE, KVS_HW_BANDWIDTH_LOW, KVS_HW_CONNECT_CAL);
  bench_src_write_offset_dac(MID_SCALE_CODE);
  bench_src_write_compound_dac(0, MID_SCALE_CODE, MID_SCALE_CODE);
  std::fputs(pass ? "    TEST PASSED\n" : "    TEST FAILED\n", stdout);
  return pass;
}
