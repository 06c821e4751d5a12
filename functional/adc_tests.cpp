// The source's own ADC at low and high gain: the sweep voltages are measured with the
// voltmeter first, then the same sweeps are read with the ADC on the calibration
// connection and fitted against them.
#include "dmm/dmm.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

namespace {

constexpr int POINTS = 25;
constexpr std::uint32_t LOW_FIRST_CODE = 1560;  // offset DAC, to 63960
constexpr std::uint32_t LOW_STEP = 2600;
constexpr std::uint32_t HIGH_FIRST_CODE = 14498;  // minor DAC, to 51026
constexpr std::uint32_t HIGH_STEP = 1522;
constexpr std::uint32_t LOW_GAIN_AVERAGE = 2500;
constexpr std::uint32_t HIGH_GAIN_AVERAGE = 7500;

const FitLimits LOW_GAIN_LIMITS = {"ADC Low Gain Gain", "ADC Low Gain Offset", "ADC Low Gain Linearity"};
const FitLimits HIGH_GAIN_LIMITS = {"ADC High Gain Gain", "ADC High Gain Offset", "ADC High Gain Linearity"};

// The low-gain sweep on the offset DAC, the high-gain one on the minor DAC.
const CodeSweep LOW_GAIN_SWEEP = {SweptDac::offset, 0, LOW_FIRST_CODE, LOW_STEP, POINTS};
const CodeSweep HIGH_GAIN_SWEEP = {SweptDac::minor, 0, HIGH_FIRST_CODE, HIGH_STEP, POINTS};

// Offset DAC at mid-scale, the minor DAC at the first high-gain code, high gain, one
// settling reading.
void start_high_gain_sweep() {
  bench_src_write_offset_dac(MID_SCALE_CODE);
  write_sweep_code(HIGH_GAIN_SWEEP, HIGH_FIRST_CODE);
  bench_src_configure(KVS_HW_ADC_GAIN_HIGH);
  discard_readings(1);
}

// Each point's code written, then the ADC's average of `count` samples after one
// settling reading. `results` carries over from point to point: a reply that does not
// come leaves the previous average.
void read_adc_sweep(const CodeSweep& sweep, AdcResults& results, std::uint32_t count, double* averages) {
  for (int i = 0; i < sweep.points; ++i) {
    write_sweep_code(sweep, sweep_code(sweep, i));
    results.ulCount = count;
    discard_readings(1);
    bench_src_read_adc(&results);
    averages[i] = results.dAverage;
  }
}

// Each sweep: one settling reading, then one reading per point (at an ADC point, the
// settling reading before the ADC's average).
constexpr ReadingBlock PLAN[] = {
    readings_with(1 + POINTS, METER_10V_SWEEP), readings_with(1 + POINTS, METER_1V_ADC_INPUT),
    readings_with(1 + POINTS, METER_10V_ADC_SETTLING), readings_with(1 + POINTS, METER_1V_ADC_SETTLING)};

}  // namespace

const ReadingPlan ADC_READINGS = plan_of(PLAN);

bool run_adc_tests() {
  GroupFits fits;  // a refused first fit fails both gain windows
  AdcResults adc_results{};
  adc_results.dAverage = 0.0;
  adc_results.lMaximum = 0;
  adc_results.lMinimum = 0;
  adc_results.ulCount = LOW_GAIN_AVERAGE;
  open_group("ADC TESTS ---------------------------------------------------------------------\n", METER_10V_SWEEP,
             Banner::before_meter_set_up);

  double low_gain_vinput[POINTS] = {};
  double high_gain_vinput[POINTS] = {};
  double output[POINTS] = {};
  double linearity[POINTS] = {};

  connect_jig(JIG_POSITIVE, KVS_HW_BANDWIDTH_LOW, KVS_HW_CONNECT_OUTPUT);
  hold_dacs_at(LOW_FIRST_CODE);

  // The input voltages, measured at the output.
  discard_readings(1);
  read_sweep(LOW_GAIN_SWEEP, low_gain_vinput, nullptr);
  dmm_apply(METER_1V_ADC_INPUT);
  start_high_gain_sweep();
  read_sweep(HIGH_GAIN_SWEEP, high_gain_vinput, nullptr);

  // The same codes again, read with the ADC.
  dmm_apply(METER_10V_ADC_SETTLING);
  bench_src_write_compound_dac(0, MID_SCALE_CODE, MID_SCALE_CODE);
  bench_src_configure(KVS_HW_CONNECT_CAL);
  bench_src_configure(KVS_HW_ADC_GAIN_LOW);
  settle_at_first_code(LOW_GAIN_SWEEP, 1);
  read_adc_sweep(LOW_GAIN_SWEEP, adc_results, LOW_GAIN_AVERAGE, output);
  judge_fit(fits, LOW_GAIN_LIMITS, low_gain_vinput, output, POINTS, linearity);

  dmm_apply(METER_1V_ADC_SETTLING);
  start_high_gain_sweep();
  read_adc_sweep(HIGH_GAIN_SWEEP, adc_results, HIGH_GAIN_AVERAGE, output);
  judge_fit(fits, HIGH_GAIN_LIMITS, high_gain_vinput, output, POINTS, linearity);
  return fits.passed;
}
