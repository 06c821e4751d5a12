// Start-up: `benchtool -a` (count the boards and print the count) against a plain C
// program that opens the same folder of virtual boards and prints its count
// (bench/raw/raw_board_count), both started as a user starts them, with the simulator's
// one board in this process. Nearly all of a short program's time is the dynamic
// loader's: benchtool loads libpq (and what it needs) only for a PostgreSQL store.
//
//   bench/startup_bench [--benchmark_filter=...]
// BM_StartupAgainstRawClient runs the two in turns (the order swapped each round) and
// reports each one's wall time per start (benchtool_ms_*, raw_ms_*: median, min, max),
// the round's ratio (time_ratio_*) and target_ms (2: what benchtool's median start is
// held to). BM_BenchtoolStartup is benchtool -a alone, with BENCHSOURCE_RESULTS naming
// a PostgreSQL server (never reached: -a records nothing), to show libpq is not loaded
// for a setting alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"
#include "sim/simulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TARGET_MS = 2.0;

sim::Simulator& simulator() {
  static std::unique_ptr<sim::Simulator> instance = [] {
    auto created = std::make_unique<sim::Simulator>(sim::SimOptions{});
    if (!created->start()) std::abort();
    for (const auto& [name, value] : created->environment()) setenv(name.c_str(), value.c_str(), 1);
    return created;
  }();
  return *instance;
}

// Starts `argv` with standard output to /dev/null and waits for it: milliseconds from
// the start to the exit, negative when it failed.
double start_ms(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void BM_StartupAgainstRawClient(benchmark::State& state) {
  simulator();
  const int rounds = static_cast<int>(state.range(0));
  bench::Spread tool;
  bench::Spread raw;
  bench::Spread ratio;
  for (auto _ : state) {
    double total = 0;
    for (int round = 0; round < rounds; ++round) {
      double tool_ms = 0;
      double raw_ms = 0;
      bench::in_turn(
          round, [&] { tool_ms = start_ms({BENCHTOOL_PATH, "-a"}); }, [&] { raw_ms = start_ms({RAW_BOARD_COUNT_PATH}); });
      if (tool_ms < 0 || raw_ms < 0) {
        state.SkipWithError("a program failed");
        return;
      }
      tool.values.push_back(tool_ms);
      raw.values.push_back(raw_ms);
      ratio.values.push_back(tool_ms / raw_ms);
      total += tool_ms + raw_ms;
    }
    state.SetIterationTime(total / 1000);
  }
  tool.report(state, "benchtool_ms");
  raw.report(state, "raw_ms");
  ratio.report(state, "time_ratio");
  state.counters["target_ms"] = TARGET_MS;
}

void BM_BenchtoolStartup(benchmark::State& state) {
  simulator();
  setenv("BENCHSOURCE_RESULTS", "postgresql://127.0.0.1:1/", 1);
  bench::Spread tool;
  for (auto _ : state) {
    double ms = start_ms({BENCHTOOL_PATH, "-a"});
    if (ms < 0) {
      state.SkipWithError("benchtool -a failed");
      break;
    }
    tool.values.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  unsetenv("BENCHSOURCE_RESULTS");
  tool.report(state, "benchtool_ms");
}

}  // namespace

BENCHMARK(BM_StartupAgainstRawClient)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenchtoolStartup)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
