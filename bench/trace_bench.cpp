// What the I/O trace costs: `benchtool -c 4096 N` and a basic functional run
// (`benchtool -b 0`, command 7) under benchsim, untraced and traced in turns within each
// iteration, the trace written to a file in the temporary folder ($TMPDIR, else /tmp):
// what the disk behind it takes counts in. TMPDIR=/dev/shm leaves out the disk.
//
//   bench/trace_bench [--benchmark_filter=...]
// Counters: untraced_s / traced_s (seconds per run), ratio (traced over untraced: for
// the loopback its throughput, for the functional run its time), trace_MB (capture size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

const std::string TRACE_PATH =
    (std::filesystem::temp_directory_path() / ("trace_bench." + std::to_string(getpid()) + ".pcapng")).string();

// Seconds that `benchsim -- benchtool ARGS` takes, with `input` on an open pipe that
// stays open (no key pressed) and standard output discarded; traced into TRACE_PATH
// when `traced`.
double run_tool(const std::vector<std::string>& args, const std::string& input, bool traced) {
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  if (write(keyboard[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (traced) setenv("BENCHSOURCE_TRACE", TRACE_PATH.c_str(), 1);
    else unsetenv("BENCHSOURCE_TRACE");
    int out = open("/dev/null", O_WRONLY);
    dup2(keyboard[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(keyboard[1]);
    std::vector<char*> argv = {const_cast<char*>(BENCHSIM_PATH), const_cast<char*>("--"),
                               const_cast<char*>(BENCHTOOL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(keyboard[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(keyboard[1]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return seconds;
}

double trace_megabytes() {
  struct stat info {};
  return stat(TRACE_PATH.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1048576.0 : 0.0;
}

// Untraced and traced runs in turns; `throughput`: the ratio is of rates, not times.
void compare(benchmark::State& state, const std::vector<std::string>& args, const std::string& input,
             bool throughput) {
  double untraced = 0, traced = 0;
  for (auto _ : state) {
    untraced += run_tool(args, input, false);
    double seconds = run_tool(args, input, true);
    traced += seconds;
    state.SetIterationTime(seconds);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["untraced_s"] = untraced / runs;
  state.counters["traced_s"] = traced / runs;
  state.counters["ratio"] = throughput ? untraced / traced : traced / untraced;
  state.counters["trace_MB"] = trace_megabytes();
  unlink(TRACE_PATH.c_str());
}

void BM_LoopbackTraced(benchmark::State& state) {
  compare(state, {"-c", "4096", std::to_string(state.range(0))}, "", true);
}
BENCHMARK(BM_LoopbackTraced)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_BasicFunctionalRunTraced(benchmark::State& state) {
  compare(state, {"-b", "0"}, "7\n99\n", false);
}
BENCHMARK(BM_BasicFunctionalRunTraced)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
