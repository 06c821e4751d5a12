// The results store: what recording adds to an unpaced basic run (the session with
// recording off and on, and the store's write of that run alone, synced at each commit
// and at checkpoints only, to set against functional_bench's BM_BasicRun, since whole
// sessions vary more than 2 %; the two in turns in one process are functional_bench's
// BM_BasicRunRecorded), and how fast benchresults lists and shows with 10,000 runs in
// the store.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "results/store/results_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int STORE_RUNS = 10000;

fs::path scratch() {
  static fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("results_bench." + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// Runs a command line through the shell in the scratch folder; its exit status.
int shell(const std::string& command) {
  std::string line = "cd '" + scratch().string() + "' && " + command + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string session(const std::string& results) {
  return "printf '7\\n99\\n' | BENCHSOURCE_RESULTS=" + results + " " + BENCHSIM_PATH + " -- " + BENCHTOOL_PATH + " -b 0";
}

// A real basic run, recorded once from a session.
const RunRecord& template_run() {
  static RunRecord run = [] {
    RunRecord recorded;
    shell(session("template.sqlite"));
    std::string error;
    auto store = open_sqlite_store((scratch() / "template.sqlite").string(), &error);
    std::vector<RunSummary> runs;
    if (store != nullptr && store->list_runs({}, &runs) == StoreStatus::ok && !runs.empty()) {
      // A run that does not load leaves the template short; the benchmarks still time
      // what it holds.
      static_cast<void>(store->load_run(runs.front().run.id, &recorded));
    }
    return recorded;
  }();
  return run;
}

std::string numbered_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", n, n);
  return id;
}

// The store of 10,000 basic runs (each with its 53 lines and 13 sweeps), made once.
std::string large_store() {
  static std::string path = [] {
    std::string file = (scratch() / "large.sqlite").string();
    std::string error;
    auto store = open_sqlite_store(file, &error);
    RunRecord run = template_run();
    for (int n = 0; store != nullptr && n < STORE_RUNS; ++n) {
      run.id = numbered_id(n);
      char started[40];
      std::snprintf(started, sizeof started, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + n / 1440 % 28, n / 60 % 24, n % 60,
                    n % 60);
      run.started = run.ended = started;
      run.unit = "SN-" + std::to_string(n % 100);
      // A run not written leaves the store smaller; the reading benchmarks then time what is there.
      static_cast<void>(store->write_run(run, false));
    }
    return file;
  }();
  return path;
}

// One diagnostics session with the basic run, recording off or into a SQLite file.
void BM_BasicSession(benchmark::State& state) {
  bool recording = state.range(0) != 0;
  state.SetLabel(recording ? "recorded" : "recording off");
  std::string command = session(recording ? "session.sqlite" : "off");
  for (auto _ : state) {
    if (shell(command) != 0) return state.SkipWithError("session failed");
  }
}
BENCHMARK(BM_BasicSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A connection that has read the store and stays open (a viewer, another bench): the
// writer's close then makes no checkpoint, so without a sync per commit nothing is synced.
class OpenReader {
 public:
  explicit OpenReader(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db_, "SELECT count(*) FROM run", nullptr, nullptr, nullptr);
  }
  ~OpenReader() { sqlite3_close(db_); }
  OpenReader(const OpenReader&) = delete;
  OpenReader& operator=(const OpenReader&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// What recording costs on its own, as benchtool pays it at the end of a basic run, before
// the run's verdict line: the store opened (the schema made sure of), the run written and
// committed, the store closed. Side by side: each commit synced (synchronous=FULL, as
// recorded) and synced at checkpoints only (NORMAL, as before), alone and with a reader.
void BM_WriteBasicRun(benchmark::State& state) {
  RunRecord run = template_run();
  if (run.lines.empty()) return state.SkipWithError("no template run");
  SqliteSync sync = state.range(0) != 0 ? SqliteSync::every_commit : SqliteSync::at_checkpoints;
  bool reading = state.range(1) != 0;
  state.SetLabel(std::string(sync == SqliteSync::every_commit ? "synchronous=FULL" : "synchronous=NORMAL") +
                 (reading ? ", a reader open" : ", alone"));
  std::string path = (scratch() / ("write-" + std::to_string(state.range(0)) + std::to_string(state.range(1)) +
                                   ".sqlite")).string();
  std::string error;
  if (open_sqlite_store(path, &error) == nullptr) return state.SkipWithError("open failed");
  std::unique_ptr<OpenReader> reader = reading ? std::make_unique<OpenReader>(path) : nullptr;
  static int n = 0;  // new ids in every repetition
  for (auto _ : state) {
    run.id = numbered_id(++n);
    auto store = open_sqlite_store(path, &error, sync);
    if (store == nullptr || store->write_run(run, false) != StoreStatus::ok) return state.SkipWithError("write failed");
  }
}
// The opening alone, for how the write's time divides.
void BM_OpenStore(benchmark::State& state) {
  std::string path = (scratch() / "write.sqlite").string();
  for (auto _ : state) {
    std::string error;
    if (open_sqlite_store(path, &error) == nullptr) return state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBasicRun)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

std::string benchresults(const std::string& args) {
  return std::string(BENCHRESULTS_PATH) + " --store '" + large_store() + "' " + args;
}

// benchresults list over the 10,000 runs, as a user runs it (the process included).
void BM_ListProcess(benchmark::State& state) {
  std::string command = benchresults("list");
  for (auto _ : state) shell(command);
  state.counters["runs"] = STORE_RUNS;
}
BENCHMARK(BM_ListProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// benchresults show of one run of the 10,000.
void BM_ShowProcess(benchmark::State& state) {
  std::string command = benchresults("show " + numbered_id(STORE_RUNS / 2));
  for (auto _ : state) shell(command);
}
BENCHMARK(BM_ShowProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("RESULTS_BENCH_KEEP") == nullptr) {
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
  }
  return 0;
}
