// The voltage step function: armed from -2 V to +2 V in 5 steps for 3 cycles and
// advanced one step per pulse of the jig's external IRQ line; then disabled part-way
// through, after which the output must stay at 0 V.
#include "dmm/dmm.h"
#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

namespace {

constexpr int POINTS = 14;
constexpr double START = -2.0;
constexpr double STOP = 2.0;
constexpr int STEPS = 5;
constexpr int CYCLES = 3;
constexpr double TOLERANCE = 0.1;
constexpr int DISABLE_AFTER_POINT = 10;

void pulse() {
  bench_src_test_jig_control(JIG_POSITIVE, true);
  bench_src_test_jig_control(JIG_POSITIVE, false);
}

// The step run, then the disable check.
constexpr ReadingBlock PLAN[] = {readings_with(2 * POINTS, METER_10V_SWEEP)};

}  // namespace

const ReadingPlan VOLTAGE_STEP_READINGS = plan_of(PLAN);

bool run_voltage_step_tests() {
  bool step_ok = true;
  bool disable_ok = true;
  double shown = 0.0;
  double output[POINTS] = {};
  double expect[POINTS] = {-2, -1, 0, 1, 2, 1, 0, -1, -2, -1, 0, 1, 2, 2};

  open_group("VOLTAGE STEP FUNCTION ---------------------------------------------------------\n", METER_10V_SWEEP,
             Banner::after_meter_set_up);
  bench_src_configure(KVS_HW_CONNECT_OUTPUT);
  bench_src_configure(KVS_HW_BANDWIDTH_HIGH);
  bench_src_output_voltage(OUTPUT_SE_10V, 0.0);
  bench_src_output_offset_voltage(0.0);
  bench_src_test_jig_control(JIG_POSITIVE, false);
  bench_src_voltage_step(START, STOP, STEPS, CYCLES, true);

  for (int i = 0; i < POINTS; ++i) {
    output[i] = dmm_read();
    pulse();
    if (!reading_within(output[i], expect[i], TOLERANCE)) step_ok = false;
  }
  if (!step_ok) shown = 1.0;
  bool step_line = judge_line("Voltage Step Function", 1, shown);

  bench_src_voltage_step(START, STOP, STEPS, CYCLES, true);
  expect[11] = expect[12] = expect[13] = 0.0;
  for (int i = 0; i < POINTS; ++i) {
    output[i] = dmm_read();
    if (i == DISABLE_AFTER_POINT) bench_src_voltage_step(START, STOP, STEPS, CYCLES, false);
    if (!reading_within(output[i], expect[i], TOLERANCE)) disable_ok = false;
    pulse();
  }
  if (!disable_ok) shown = 1.0;
  bool disable_line = judge_line("Voltage Step Disable Check", 1, shown);

  // With the built-in limits the lines pass exactly when the readings did; a limit set
  // that judges them otherwise decides the group by its lines, as every other group.
  bool pass = step_line && disable_line;
  report_group_verdict(pass);
  return pass;
}
