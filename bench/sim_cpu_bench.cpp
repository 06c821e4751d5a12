// The simulator's cost beside the host's, both run as a user runs them, for a basic
// diagnostics session (`benchtool -b 0` with the input "7", then "99").
//
//   build/bench/sim_cpu_bench                      # all cores
//   taskset -c 0,1 build/bench/sim_cpu_bench       # 2 cores
// BM_BasicSessionCpu: benchsim in its serving form while benchtool runs the session
// again and again: CPU time (user + system) per session of each (sim_cpu_ms_*,
// tool_cpu_ms_*: median, min, max), the session's ratio (cpu_ratio_*) and the target
// (target_cpu_ratio 1: the simulator costs no more than the host it serves).
// BM_BasicSessionWall: `benchsim -- benchtool -b 0` started afresh each time: wall time
// per run (wall_ms_*) and spread_pct, (max - min) / min in per cent, against its target
// of 15: a simulator that watches instead of sleeping takes a core from the host.
// The programs run in a temporary folder, where the session's CSV files and its results
// store go; the wall-time runs have the store off: the disk's flush of a recorded run
// would set them apart by more than the simulator does (results_bench measures it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TARGET_CPU_RATIO = 1.0;
constexpr double TARGET_SPREAD_PCT = 15.0;

// The folder the programs run in, removed at exit, with the session's input in it.
class Workdir {
 public:
  Workdir() : path_(std::filesystem::temp_directory_path() / ("simcpu." + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
    std::ofstream(input()) << "7\n99\n";
  }
  ~Workdir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }
  std::string input() const { return (path_ / "input.txt").string(); }

 private:
  std::filesystem::path path_;
};

const Workdir& workdir() {
  static const Workdir instance;
  return instance;
}

// Starts `argv` in the work folder with standard input from the session's input and
// standard output to `out` (-1: /dev/null). The child's pid, or -1.
pid_t start(std::vector<std::string> argv, int out = -1) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workdir().path().c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, workdir().input().c_str(), O_RDONLY, 0);
  if (out < 0) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Waits for `pid`: its CPU seconds (with those of the children it waited for), negative
// when it failed.
double finish(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? seconds(usage.ru_utime) + seconds(usage.ru_stime) : -1;
}

// benchsim serving until stopped, its settings exported into this process's environment.
class ServingSimulator {
 public:
  ServingSimulator() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = start({BENCHSIM_PATH}, fds[1]);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // The settings come in one flush, ending with a newline.
    while (text.empty() || text.back() != '\n') {
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    export_settings(text);
    if (clock_getcpuclockid(pid_, &clock_) != 0) stop();
  }
  ~ServingSimulator() { stop(); }
  ServingSimulator(const ServingSimulator&) = delete;
  ServingSimulator& operator=(const ServingSimulator&) = delete;

  bool ok() const { return pid_ > 0; }
  // Its CPU seconds so far.
  double cpu() const {
    timespec now{};
    clock_gettime(clock_, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (const std::string& name : names_) unsetenv(name.c_str());
  }

 private:
  // Lines "export NAME='VALUE'".
  void export_settings(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      std::size_t equals = line.find('=');
      if (line.rfind("export ", 0) != 0 || equals == std::string::npos || line.size() < equals + 3) continue;
      std::string name = line.substr(7, equals - 7);
      setenv(name.c_str(), line.substr(equals + 2, line.size() - equals - 3).c_str(), 1);
      names_.push_back(name);
    }
  }

  pid_t pid_ = -1;
  clockid_t clock_{};
  std::vector<std::string> names_;
};

void BM_BasicSessionCpu(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  ServingSimulator simulator;
  if (!simulator.ok()) return state.SkipWithError("benchsim did not start");
  bench::Spread sim_cpu, tool_cpu, ratio;
  for (auto _ : state) {
    auto begun = Clock::now();
    for (int session = 0; session < sessions; ++session) {
      double sim_before = simulator.cpu();
      double tool = finish(start({BENCHTOOL_PATH, "-b", "0"}));
      if (tool < 0) return state.SkipWithError("benchtool failed");
      // What the simulator still does once the host has gone counts to the next session.
      double sim = simulator.cpu() - sim_before;
      sim_cpu.values.push_back(sim * 1e3);
      tool_cpu.values.push_back(tool * 1e3);
      ratio.values.push_back(sim / tool);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
  }
  sim_cpu.report(state, "sim_cpu_ms");
  tool_cpu.report(state, "tool_cpu_ms");
  ratio.report(state, "cpu_ratio");
  state.counters["target_cpu_ratio"] = TARGET_CPU_RATIO;
}

void BM_BasicSessionWall(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  setenv("BENCHSOURCE_RESULTS", "off", 1);
  bench::Spread wall;
  double total = 0;
  for (auto _ : state) {
    for (int run = 0; run < runs; ++run) {
      auto begun = Clock::now();
      if (finish(start({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"})) < 0) {
        unsetenv("BENCHSOURCE_RESULTS");
        return state.SkipWithError("benchsim -- benchtool failed");
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
      wall.values.push_back(ms);
      total += ms;
    }
    state.SetIterationTime(total / 1000);
  }
  unsetenv("BENCHSOURCE_RESULTS");
  wall.report(state, "wall_ms");
  auto [low, high] = std::minmax_element(wall.values.begin(), wall.values.end());
  state.counters["spread_pct"] = (*high - *low) / *low * 100;
  state.counters["target_spread_pct"] = TARGET_SPREAD_PCT;
}

}  // namespace

BENCHMARK(BM_BasicSessionCpu)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BasicSessionWall)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
