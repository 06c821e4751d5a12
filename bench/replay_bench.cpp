// What replaying a capture costs against simulating the session: a session is traced once
// under benchsim, then `benchsim -- benchtool ...` (the simulated session, untraced) and
// `benchsim --replay CAPTURE --replay-pace fast -- benchtool ...` run in turns within
// each iteration. The goal: the replay within 1.2 times the simulated session's time.
//
//   bench/replay_bench [--benchmark_filter=...]
// Counters: simulated_s / replay_s (seconds per run), ratio (replay over simulated),
// simulated_cpu_s / replay_cpu_s (CPU seconds of benchsim and everything it ran),
// cpu_ratio, capture_MB, and read_s / read_cpu_s: what reading the capture adds to
// benchsim's start (`benchsim --replay CAPTURE -- /bin/true` less `benchsim -- /bin/true`,
// run in the same turns). Runs record nothing (BENCHSOURCE_RESULTS=off).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string CAPTURE_PATH =
    (std::filesystem::temp_directory_path() / ("replay_bench." + std::to_string(getpid()) + ".pcapng")).string();

struct RunCost {
  double seconds = 0;
  double cpu_seconds = 0;
};

double cpu_seconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The replay of a host that does nothing: the capture's next step is missed.
constexpr int REPLAY_DIFFERED = 125;

// benchsim SIM_ARGS -- HOST HOST_ARGS with `input` on a pipe that stays open and standard
// output and error discarded; traced into CAPTURE_PATH when `traced`. Any other exit
// status than `expected` ends the benchmark.
RunCost run(const std::vector<std::string>& sim_args, const char* host, const std::vector<std::string>& host_args,
            const std::string& input, bool traced, int expected = 0) {
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  if (write(keyboard[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (traced) setenv("BENCHSOURCE_TRACE", CAPTURE_PATH.c_str(), 1);
    else unsetenv("BENCHSOURCE_TRACE");
    setenv("BENCHSOURCE_RESULTS", "off", 1);
    const int out = open("/dev/null", O_WRONLY);
    dup2(keyboard[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    if (expected != 0) dup2(out, STDERR_FILENO);  // the difference report
    close(keyboard[1]);
    std::vector<char*> argv = {const_cast<char*>(BENCHSIM_PATH)};
    for (const std::string& arg : sim_args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(const_cast<char*>("--"));
    argv.push_back(const_cast<char*>(host));
    for (const std::string& arg : host_args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(keyboard[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(keyboard[1]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) std::abort();  // a replay that differed too
  return {seconds, cpu_seconds(usage)};
}

void compare(benchmark::State& state, const std::vector<std::string>& tool_args, const std::string& input) {
  run({}, BENCHTOOL_PATH, tool_args, input, true);
  const std::vector<std::string> replay = {"--replay", CAPTURE_PATH, "--replay-pace", "fast"};
  RunCost simulated, replayed, started, read;
  for (auto _ : state) {
    const RunCost plain = run({}, BENCHTOOL_PATH, tool_args, input, false);
    const RunCost again = run(replay, BENCHTOOL_PATH, tool_args, input, false);
    const RunCost bare = run({}, "/bin/true", {}, "", false);
    const RunCost loaded = run(replay, "/bin/true", {}, "", false, REPLAY_DIFFERED);
    simulated.seconds += plain.seconds;
    simulated.cpu_seconds += plain.cpu_seconds;
    replayed.seconds += again.seconds;
    replayed.cpu_seconds += again.cpu_seconds;
    started.seconds += bare.seconds;
    started.cpu_seconds += bare.cpu_seconds;
    read.seconds += loaded.seconds;
    read.cpu_seconds += loaded.cpu_seconds;
    state.SetIterationTime(again.seconds);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["simulated_s"] = simulated.seconds / runs;
  state.counters["replay_s"] = replayed.seconds / runs;
  state.counters["ratio"] = replayed.seconds / simulated.seconds;
  state.counters["simulated_cpu_s"] = simulated.cpu_seconds / runs;
  state.counters["replay_cpu_s"] = replayed.cpu_seconds / runs;
  state.counters["cpu_ratio"] = replayed.cpu_seconds / simulated.cpu_seconds;
  state.counters["read_s"] = (read.seconds - started.seconds) / runs;
  state.counters["read_cpu_s"] = (read.cpu_seconds - started.cpu_seconds) / runs;
  struct stat info{};
  state.counters["capture_MB"] = stat(CAPTURE_PATH.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1048576.0 : 0;
  unlink(CAPTURE_PATH.c_str());
}

// The diagnostics session of the trace tests: a reading, the basic tests, a calibration.
void BM_DiagnosticsSessionReplayed(benchmark::State& state) { compare(state, {"-b", "0"}, "17\n7\n26,0\n99\n"); }
BENCHMARK(BM_DiagnosticsSessionReplayed)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_LoopbackReplayed(benchmark::State& state) {
  compare(state, {"-c", "4096", std::to_string(state.range(0))}, "");
}
BENCHMARK(BM_LoopbackReplayed)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
