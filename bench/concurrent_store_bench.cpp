// Runs per second into one store from many processes at once, the store calls alone
// (no simulator): 32 processes each record --runs runs of a basic test's size (53
// result lines) as a recording does, into one SQLite file (the store opened, written
// and closed per run) and into one PostgreSQL server (the process's one connection,
// kept from run to run), in turns, the order swapped each round; and, to show what the
// kept connection saves, into the server with a store opened per run (a connection and
// the schema's check each: how runs were recorded before).
//
//   pg_virtualenv bench/concurrent_store_bench [--benchmark_filter=...]
// The server is the one the PG* variables name (postgresql://); without PGPORT there
// is no benchmark to run. Counters: sqlite_runs_per_s_*, postgres_runs_per_s_* (median,
// min, max over the rounds; SQLite counts the runs stored, and sqlite_locked_runs those
// that found the file locked past its wait), per_run_runs_per_s_* (a store opened per run), ratio_* (the
// round's PostgreSQL rate over its SQLite rate).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"
#include "results/store/results_store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PROCESSES = 32;
constexpr int LINES = 53;
const char* const SERVER = "postgresql://";

// A finished basic run's record, its id unique to the process and the run and, as a
// recording's random ids are, random in its first digits (which of a line's day rows the
// run's values go to).
RunRecord basic_run(int run_index) {
  RunRecord run;
  char id[40];
  static std::random_device random;
  unsigned pid = static_cast<unsigned>(getpid());
  std::snprintf(id, sizeof id, "%08x-%04x-4000-8000-%04x%08x", static_cast<unsigned>(random()), pid & 0xffffu,
                (pid >> 16) & 0xffffu,
                static_cast<unsigned>(run_index) + (static_cast<unsigned>(Clock::now().time_since_epoch().count()) & 0xfff00000u));
  run.id = id;
  run.started = run.ended = "2026-01-01T00:00:00.000Z";
  run.station = "bench";
  run.unit = "SN-1";
  run.instrument = 0;
  run.kind = "basic";
  run.verdict = "pass";
  for (int i = 1; i <= LINES; ++i) {
    ResultLine line;
    line.position = i;
    line.group = "Output voltage";
    line.name = "Line " + std::to_string(i);
    line.value = 1.0 + i * 1e-6;
    line.low = 0.9;
    line.high = 1.1;
    line.unit = "V";
    line.passed = true;
    run.lines.push_back(line);
  }
  return run;
}

enum class Mode { sqlite, postgres, postgres_per_run };

// One process's runs: how many were not stored (a SQLite file that stayed locked past
// its wait, as recording puts in its fallback store); a PostgreSQL failure says why.
int record_runs(Mode mode, const std::string& sqlite_path, int runs) {
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    RunRecord run = basic_run(i);
    std::string error;
    StoreStatus status = StoreStatus::ok;
    if (mode == Mode::postgres) {
      status = record_in_postgres_store(SERVER, run, &error);
    } else {
      std::unique_ptr<ResultsStore> store = mode == Mode::sqlite ? open_sqlite_store(sqlite_path, &error)
                                                                 : open_postgres_store(SERVER, &status, &error);
      status = store == nullptr ? StoreStatus::failed : store->write_run(run, false);
      if (store != nullptr && status != StoreStatus::ok) error = store->error();
    }
    if (status != StoreStatus::ok && mode != Mode::sqlite) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 255;
    }
    failed += status != StoreStatus::ok ? 1 : 0;
  }
  close_postgres_recording();
  return failed;
}

// Starts the processes together: runs stored per second until the last one ended,
// negative when a PostgreSQL run failed; the runs not stored are added to `lost`.
double runs_per_second(Mode mode, const std::string& sqlite_path, int runs, int* lost) {
  auto start = Clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    pid_t pid = fork();
    if (pid == 0) _exit(record_runs(mode, sqlite_path, runs));
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != 255 && ok;
    *lost += WIFEXITED(status) ? WEXITSTATUS(status) : runs;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? (PROCESSES * runs - *lost) / seconds : -1;
}

void BM_ConcurrentRecording(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("concurrent_store." + std::to_string(getpid()));
  bench::Spread sqlite;
  bench::Spread postgres;
  bench::Spread per_run;
  bench::Spread ratio;
  int locked = 0;  // SQLite runs not stored: the file stayed locked
  int unused = 0;
  for (auto _ : state) {
    double total = 0;
    for (int round = 0; round < rounds; ++round) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      std::string path = (folder / "results.sqlite").string();
      double lite = 0;
      double server = 0;
      bench::in_turn(
          round, [&] { server = runs_per_second(Mode::postgres, path, runs, &unused); },
          [&] { lite = runs_per_second(Mode::sqlite, path, runs, &locked); });
      double opened = runs_per_second(Mode::postgres_per_run, path, runs, &unused);
      if (lite < 0 || server < 0 || opened < 0) {
        state.SkipWithError("a process did not store its runs");
        return;
      }
      sqlite.values.push_back(lite);
      postgres.values.push_back(server);
      per_run.values.push_back(opened);
      ratio.values.push_back(server / lite);
      total += PROCESSES * runs / lite + PROCESSES * runs / server + PROCESSES * runs / opened;
    }
    state.SetIterationTime(total);
  }
  std::filesystem::remove_all(folder);
  sqlite.report(state, "sqlite_runs_per_s");
  postgres.report(state, "postgres_runs_per_s");
  per_run.report(state, "per_run_runs_per_s");
  ratio.report(state, "ratio");
  state.counters["sqlite_locked_runs"] = locked;
}

}  // namespace

// Registered only with a server to record into, so that bench/table.py, run without
// one, lists nothing here rather than a failure.
int main(int argc, char** argv) {
  if (std::getenv("PGPORT") != nullptr) {
    benchmark::RegisterBenchmark("BM_ConcurrentRecording", BM_ConcurrentRecording)
        ->Args({20, 5})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
