#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "diag/diagnostics.h"
#include "dmm/dmm.h"
#include "functional/meter_setups.h"
#include "functional/reading_plan.h"
#include "events/run_events.h"

namespace {

constexpr int MAX_CYCLES = 10000;  // refused from here on
const SweepColumn WARMUP_COLUMNS[] = {{"STEP", ""}, {"MINUTES", "min"}, {"ERROR_MV", "mv"}};

std::int64_t clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

void run_source_warmup_test(int cycles, int seconds) {
  std::fputs("*********************************************************\n", stdout);
  std::fputs("*********** SOURCE WARMUP TEST **************************\n", stdout);
  std::fputs("*********************************************************\n", stdout);
  if (cycles == 0 || cycles >= MAX_CYCLES) {
    std::printf("CYCLE COUNT %d NOT VALID\n", cycles);
    events_run_incomplete();
    return;
  }
  // The duration is reported from a 32-bit product; widen first so that a large period
  // wraps as a 32-bit value instead of overflowing.
  auto product = static_cast<std::int32_t>(static_cast<std::int64_t>(cycles) * seconds);
  std::printf("TESTING %d CYCLES EVERY %dS TAKES %f MINUTES\n", cycles, seconds, product / 60.0);

  // The null reading, then one reading a step, each step at least `seconds` long.
  constexpr ReadingBlock NULL_READING = readings_with(1, METER_10V_WARMUP);
  const ReadingBlock plan[] = {NULL_READING, {cycles, std::max<double>(seconds, NULL_READING.seconds_each)}};
  RunGroup told("warmup", "warm-up test", plan_of(plan));
  dmm_ensure_ready();
  dmm_apply(METER_10V_WARMUP);
  double null_voltage = dmm_read();
  std::printf("NULL VOLTAGE %12.9f\n", null_voltage);
  events_sweep_begin("warm-up", WARMUP_COLUMNS, 3);

  std::int64_t start_time = clock_seconds();
  std::int64_t elapsed = 0;
  int step = 0;
  do {
    std::int64_t delay_start = clock_seconds();
    double reading = dmm_read();
    std::printf("STEP %4d TIME %6.3f ", step, static_cast<double>(elapsed) / 60.0);
    std::printf("ERROR %6.3f mV\n", (reading - null_voltage) * 1000.0);
    const double point[] = {static_cast<double>(step), static_cast<double>(elapsed) / 60.0, (reading - null_voltage) * 1000.0};
    events_sweep_row(point, 3);
    std::fflush(stdout);  // a long run shows each step as it happens, even through a pipe
    events_wait_begin();  // nothing prints until the next step's line
    // The clock counts whole seconds; the wait spins on it rather than sleeping.
    std::int64_t current_time = clock_seconds();
    while (current_time - delay_start < seconds) {
      events_wait_tick();
      current_time = clock_seconds();
    }
    events_wait_end();
    elapsed = clock_seconds() - start_time;
    ++step;
  } while (step < cycles);
}
