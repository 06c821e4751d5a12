// The basic functional test run: the relays exercised once per process, then the
// groups of BASIC_GROUPS and one verdict.
#include <cstdio>

#include "functional/functional_internal.h"
#include "functional/functional_tests.h"
#include "functional/reading_plan.h"
#include "functional/run_conclusion.h"
#include "source/bench_source.h"
#include "source/service_commands.h"
#include "console/console.h"

bool hardware_config_cycled = false;
bool stop_at_failing_group = false;

namespace {

constexpr int CYCLES = 20;

struct TestGroup {
  const char* name;
  bool (*run)();  // true when the group passed
  const ReadingPlan* readings;
};

// The basic run's groups, in the order they run. A new group is a function and a row.
const TestGroup BASIC_GROUPS[] = {
    {"offset DAC", run_offset_dac_tests, &OFFSET_DAC_READINGS},
    {"compound DAC", run_compound_dac_tests, &COMPOUND_DAC_READINGS},
    {"attenuator", run_attenuator_tests, &ATTENUATOR_READINGS},
    {"ADC", run_adc_tests, &ADC_READINGS},
    {"voltage step", run_voltage_step_tests, &VOLTAGE_STEP_READINGS},
};

}  // namespace

void cycle_hardware_config() {
  if (hardware_config_cycled) return;
  std::fputs("THE BUZZ SOUND WAS INTENDED\n", stdout);
  bench_src_write_offset_dac(MID_SCALE_CODE);
  bench_src_write_compound_dac(0, MID_SCALE_CODE, MID_SCALE_CODE);
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    for (int code = KVS_HW_ATTEN_1_00; code <= KVS_HW_CONNECT_OUTPUT; ++code) {
      bench_src_configure(static_cast<KVS_HW_CONFIG>(code));
    }
  }
  bench_src_configure(KVS_HW_ATTEN_1_00);
  bench_src_configure(KVS_HW_BANDWIDTH_LOW);
  bench_src_configure(KVS_HW_ADC_GAIN_LOW);
  bench_src_configure(KVS_HW_CONNECT_CAL);
  hardware_config_cycled = true;
}

void run_basic_tests() {
  set_text_colour(COLOUR_WHITE);
  cycle_hardware_config();
  // Every group runs whatever the earlier ones found, unless the plan says to stop.
  bool passed = true;
  for (const TestGroup& group : BASIC_GROUPS) {
    RunGroup told(group.name, group.name, *group.readings);
    if (!group.run()) passed = false;
    if (!passed && stop_at_failing_group) break;
  }
  conclude_run();  // the run's record is kept before its verdict is told
  if (passed) {
    set_text_colour(COLOUR_CYAN);
    std::fputs("BASIC TESTING HAS PASSED\n", stdout);
  } else {
    set_text_colour(COLOUR_RED);
    std::fputs("BASIC TESTING HAS FAILED, BOARD MAY NEED REPAIR\n", stdout);
    set_text_colour(COLOUR_WHITE);
  }
  set_text_colour(COLOUR_NORMAL);
  std::fflush(stdout);  // the verdict is seen as soon as it holds, even through a pipe
}
