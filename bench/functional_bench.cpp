// The functional tests on the simulated board and meter: the whole basic run without
// pacing, single groups and output voltage selectors against their readings counts
// (time per reading should stay flat as the points grow), and one group with the
// meter's integration time and trigger delay really waited, against their sum.
// BM_OutputVoltagePerReadingFlat takes the fewest and the most points in turns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"
#include "bench/open_bench.h"
#include "diag/run_recording.h"
#include "dmm/dmm.h"
#include "functional/functional_tests.h"
#include "platform/settings.h"
#include "results/recorder.h"
#include "results/store/recording.h"
#include "source/bench_source.h"
#include "source/source_internal.h"
#include "sim/simulator.h"

namespace {

constexpr double LINE_FREQUENCY = 50.0;  // the simulated meter's power line

using bench::OpenBench;
using bench::Quiet;

void per_reading(benchmark::State& state, double readings) {
  state.counters["readings"] = readings;
  state.counters["per_reading"] =
      benchmark::Counter(readings, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The whole basic run, the relays cycled each time as in a fresh process.
void BM_BasicRun(benchmark::State& state) {
  OpenBench bench({});
  if (!bench.ok()) return state.SkipWithError("simulator or meter not ready");
  for (auto _ : state) {
    hardware_config_cycled = false;
    Quiet quiet;
    run_basic_tests();
  }
  per_reading(state, 252 + 400 + 60 + 104 + 28);
}
BENCHMARK(BM_BasicRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// What recording adds to the basic run, judged on a loaded machine: rounds of the run with
// recording off and into a SQLite file in turns, as benchtool records it (the store is
// written on the writer thread after the run's end). time_ratio_* is the recorded run's
// wall time until its end returns over the unrecorded one's, cpu_ratio_* the same for the
// process's CPU time, store_share_* the time the run's end took over the unrecorded run's
// time, and tail_share_* how much longer the writer then took to have the run on disk
// (what a process that ends right after the run waits for at exit; each round waits for
// it before the next, so no run shares the machine with the writer of the one before).
void BM_BasicRunRecorded(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  OpenBench bench({});
  if (!bench.ok()) return state.SkipWithError("simulator or meter not ready");
  std::filesystem::path store = std::filesystem::temp_directory_path() / ("recbench." + std::to_string(getpid()));
  setenv(RESULTS_VARIABLE, (store / "results.sqlite").c_str(), 1);
  struct Times {
    double wall = 0, cpu = 0, store = 0, tail = 0;
  };
  auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
  auto basic_run = [&](bool recorded) {
    Quiet quiet;
    if (recorded) attach_results_store(); else results_attach_sink(nullptr);
    hardware_config_cycled = false;
    Times times;
    std::clock_t cpu = std::clock();
    auto start = std::chrono::steady_clock::now();
    auto run = std::make_unique<RecordedRun>("basic", 0);
    run_basic_tests();
    auto ending = std::chrono::steady_clock::now();
    run.reset();
    auto end = std::chrono::steady_clock::now();
    times.cpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    results_store_drain();
    times.wall = seconds(start, end);
    times.store = seconds(ending, end);
    times.tail = seconds(end, std::chrono::steady_clock::now());
    return times;
  };
  bench::Spread wall, cpu, share, tail;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      Times on, off;
      bench::in_turn(round, [&] { on = basic_run(true); }, [&] { off = basic_run(false); });
      wall.values.push_back(on.wall / off.wall);
      cpu.values.push_back(on.cpu / off.cpu);
      share.values.push_back(on.store / off.wall);
      tail.values.push_back(on.tail / off.wall);
    }
  }
  results_attach_sink(nullptr);
  unsetenv(RESULTS_VARIABLE);
  std::error_code ignored;
  std::filesystem::remove_all(store, ignored);
  wall.report(state, "time_ratio");
  cpu.report(state, "cpu_ratio");
  share.report(state, "store_share");
  tail.report(state, "tail_share");
}
BENCHMARK(BM_BasicRunRecorded)->Arg(21)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GroupRun {
  const char* name;
  std::function<bool()> run;
  int readings;
};

const GroupRun GROUP_RUNS[] = {
    {"offset DAC", run_offset_dac_tests, 252}, {"compound DAC", run_compound_dac_tests, 400},
    {"attenuator", run_attenuator_tests, 60},  {"ADC", run_adc_tests, 104},
    {"voltage step", run_voltage_step_tests, 28},
};

void BM_Group(benchmark::State& state) {
  const GroupRun& group = GROUP_RUNS[state.range(0)];
  state.SetLabel(group.name);
  OpenBench bench({});
  if (!bench.ok()) return state.SkipWithError("simulator or meter not ready");
  for (auto _ : state) {
    Quiet quiet;
    group.run();
  }
  per_reading(state, group.readings);
}
BENCHMARK(BM_Group)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Selectors 3 (225 readings), 9 (260), 8 (1100) and 10 (1705), run in a scratch folder.
void BM_OutputVoltage(benchmark::State& state) {
  int selector = static_cast<int>(state.range(0));
  int readings = selector == 10 ? 1705 : selector == 8 ? 1100 : selector == 9 ? 260 : 225;
  OpenBench bench({});
  if (!bench.ok()) return state.SkipWithError("simulator or meter not ready");
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("ovbench." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  for (auto _ : state) {
    Quiet quiet;
    run_output_voltage_tests(selector);
  }
  std::filesystem::current_path(saved);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  per_reading(state, readings);
}
BENCHMARK(BM_OutputVoltage)->Arg(3)->Arg(9)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Flat time per reading, judged on a loaded machine: selectors 3 (225 readings) and 10
// (1705) in turns, the median of the rounds' ratios of their times per reading
// (per_reading_ratio_*, 10 over 3).
void BM_OutputVoltagePerReadingFlat(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  OpenBench bench({});
  if (!bench.ok()) return state.SkipWithError("simulator or meter not ready");
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("ovflat." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  auto per_reading_of = [](int selector, double readings) {
    Quiet quiet;
    auto start = std::chrono::steady_clock::now();
    run_output_voltage_tests(selector);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / readings;
  };
  bench::Spread ratio;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      double few = 0, many = 0;
      bench::in_turn(round, [&] { few = per_reading_of(3, 225); }, [&] { many = per_reading_of(10, 1705); });
      ratio.values.push_back(many / few);
    }
  }
  std::filesystem::current_path(saved);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  ratio.report(state, "per_reading_ratio");
}
BENCHMARK(BM_OutputVoltagePerReadingFlat)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The voltage step group paced: 28 readings at NPLC 2 and a 0.02 s trigger delay.
void BM_PacedVoltageStep(benchmark::State& state) {
  OpenBench bench({"--pace"});
  if (!bench.ok()) return state.SkipWithError("simulator or meter not ready");
  constexpr double expected = 28 * (2 / LINE_FREQUENCY + 0.02);
  double measured = 0.0;
  for (auto _ : state) {
    Quiet quiet;
    auto start = std::chrono::steady_clock::now();
    run_voltage_step_tests();
    measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["expected_s"] = expected;
  state.counters["measured_s"] = measured;
  state.counters["ratio"] = measured / expected;
}
BENCHMARK(BM_PacedVoltageStep)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
