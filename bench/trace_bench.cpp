// What the I/O trace costs: `benchtool -c 4096 N` and a basic functional run
// (`benchtool -b 0`, command 7) under benchsim, untraced and traced in turns within each
// iteration, the trace written to a file in the temporary folder ($TMPDIR, else /tmp):
// what the disk behind it takes counts in. TMPDIR=/dev/shm leaves out the disk.
//
//   bench/trace_bench [--benchmark_filter=...]
// Counters: untraced_s / traced_s (seconds per run), ratio (traced over untraced: for
// the loopback its throughput, for the functional run its time), untraced_cpu_s /
// traced_cpu_s (CPU seconds, user and system, of benchsim and everything it ran),
// cpu_ratio (traced over untraced CPU), tool_cpu_s / tool_traced_cpu_s / tool_cpu_ratio
// (the same of benchtool alone, its writer thread's included), trace_MB (capture size).
// Each iteration is a round that runs the two in turns (the untraced first in even
// rounds): tool_cpu_ratio_median / _min / _max are the rounds' ratios of benchtool's CPU.
// file_write_cpu_s is what the system alone takes to put as many bytes into a new file
// of the same folder in 1 MiB writes (a plain program, right after the traced run), and
// tool_cpu_ratio_beyond_file_median the rounds' ratio with that taken out of the traced
// CPU: what tracing costs beyond the file's own writing. The snap-length case traces
// with BENCHSOURCE_TRACE_SNAPLEN=64. `taskset -c 0,1` shows it on two cores.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"
#include "platform/trace_file.h"
#include "trace/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string TRACE_PATH =
    (std::filesystem::temp_directory_path() / ("trace_bench." + std::to_string(getpid()) + ".pcapng")).string();

const std::string TOOL_CPU_PATH =
    (std::filesystem::temp_directory_path() / ("trace_bench." + std::to_string(getpid()) + ".cpu")).string();
std::string self_path;

struct RunCost {
  double seconds = 0;
  double cpu_seconds = 0;
  double tool_cpu_seconds = 0;
};

double cpu_seconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The time and CPU that `benchsim -- benchtool ARGS` takes, with `input` on an open pipe
// that stays open (no key pressed) and standard output discarded; traced into TRACE_PATH
// when `traced`, keeping `snaplen` bytes of each payload when it is not empty.
RunCost run_tool(const std::vector<std::string>& args, const std::string& input, bool traced,
                 const std::string& snaplen) {
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  if (write(keyboard[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (traced) setenv("BENCHSOURCE_TRACE", TRACE_PATH.c_str(), 1);
    else unsetenv("BENCHSOURCE_TRACE");
    if (!snaplen.empty()) setenv("BENCHSOURCE_TRACE_SNAPLEN", snaplen.c_str(), 1);
    else unsetenv("BENCHSOURCE_TRACE_SNAPLEN");
    int out = open("/dev/null", O_WRONLY);
    dup2(keyboard[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(keyboard[1]);
    // benchtool runs under this program's --cpu-of, which notes benchtool's own CPU.
    std::vector<char*> argv = {const_cast<char*>(BENCHSIM_PATH), const_cast<char*>("--"),
                               const_cast<char*>(self_path.c_str()), const_cast<char*>("--cpu-of"),
                               const_cast<char*>(TOOL_CPU_PATH.c_str()), const_cast<char*>(BENCHTOOL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(keyboard[0]);
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);  // benchsim's own use and that of what it waited for
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(keyboard[1]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  double tool_cpu = 0;
  if (std::FILE* noted = std::fopen(TOOL_CPU_PATH.c_str(), "r")) {
    if (std::fscanf(noted, "%lf", &tool_cpu) != 1) tool_cpu = 0;
    std::fclose(noted);
  }
  unlink(TOOL_CPU_PATH.c_str());
  return {seconds, cpu_seconds(usage), tool_cpu};
}

std::uint64_t trace_bytes() {
  struct stat info {};
  return stat(TRACE_PATH.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

const std::string WRITTEN_PATH =
    (std::filesystem::temp_directory_path() / ("trace_bench." + std::to_string(getpid()) + ".written")).string();

// The CPU seconds that a child takes to write `bytes` bytes into a new file beside the
// trace in 1 MiB writes: the system's own cost of a capture that size.
double file_write_cpu_seconds(std::uint64_t bytes) {
  pid_t pid = fork();
  if (pid == 0) {
    static char chunk[1 << 20];
    std::memset(chunk, 0x5A, sizeof chunk);
    int fd = open(WRITTEN_PATH.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    for (std::uint64_t left = bytes; fd >= 0 && left > 0;) {
      std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk));
      if (write(fd, chunk, size) != static_cast<ssize_t>(size)) _exit(1);
      left -= size;
    }
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  unlink(WRITTEN_PATH.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return cpu_seconds(usage);
}


// Untraced and traced runs in turns, the untraced first in even rounds; `throughput`:
// the ratio is of rates, not times.
void compare(benchmark::State& state, const std::vector<std::string>& args, const std::string& input,
             bool throughput, const std::string& snaplen = "") {
  RunCost untraced, traced;
  bench::Spread tool_ratio, beyond_file;
  double file_cpu = 0, megabytes = 0;
  int round = 0;
  for (auto _ : state) {
    RunCost plain, cost;
    if (round++ % 2 == 0) plain = run_tool(args, input, false, "");
    cost = run_tool(args, input, true, snaplen);
    const std::uint64_t bytes = trace_bytes();
    unlink(TRACE_PATH.c_str());
    if (round % 2 == 0) plain = run_tool(args, input, false, "");
    const double written = file_write_cpu_seconds(bytes);
    untraced.seconds += plain.seconds;
    untraced.cpu_seconds += plain.cpu_seconds;
    untraced.tool_cpu_seconds += plain.tool_cpu_seconds;
    traced.seconds += cost.seconds;
    traced.cpu_seconds += cost.cpu_seconds;
    traced.tool_cpu_seconds += cost.tool_cpu_seconds;
    tool_ratio.values.push_back(cost.tool_cpu_seconds / plain.tool_cpu_seconds);
    beyond_file.values.push_back((cost.tool_cpu_seconds - written) / plain.tool_cpu_seconds);
    file_cpu += written;
    megabytes = static_cast<double>(bytes) / 1048576.0;
    state.SetIterationTime(cost.seconds);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["untraced_s"] = untraced.seconds / runs;
  state.counters["traced_s"] = traced.seconds / runs;
  state.counters["ratio"] = throughput ? untraced.seconds / traced.seconds : traced.seconds / untraced.seconds;
  state.counters["untraced_cpu_s"] = untraced.cpu_seconds / runs;
  state.counters["traced_cpu_s"] = traced.cpu_seconds / runs;
  state.counters["cpu_ratio"] = traced.cpu_seconds / untraced.cpu_seconds;
  state.counters["tool_cpu_s"] = untraced.tool_cpu_seconds / runs;
  state.counters["tool_traced_cpu_s"] = traced.tool_cpu_seconds / runs;
  state.counters["tool_cpu_ratio"] = traced.tool_cpu_seconds / untraced.tool_cpu_seconds;
  state.counters["file_write_cpu_s"] = file_cpu / runs;
  state.counters["trace_MB"] = megabytes;
  tool_ratio.report(state, "tool_cpu_ratio");
  beyond_file.report(state, "tool_cpu_ratio_beyond_file");
}

void BM_LoopbackTraced(benchmark::State& state) {
  compare(state, {"-c", "4096", std::to_string(state.range(0))}, "", true);
}
BENCHMARK(BM_LoopbackTraced)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_LoopbackTracedSnaplen64(benchmark::State& state) {
  compare(state, {"-c", "4096", std::to_string(state.range(0))}, "", true, "64");
}
BENCHMARK(BM_LoopbackTracedSnaplen64)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_BasicFunctionalRunTraced(benchmark::State& state) {
  compare(state, {"-b", "0"}, "7\n99\n", false);
}
BENCHMARK(BM_BasicFunctionalRunTraced)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The trace's own part of a loopback cycle, in this process: the four events of a
// 4096-byte OUT and IN transfer, the capture going to /dev/null through the writer
// thread, so that no file's writing counts in. CPU time per cycle, both threads'.
void BM_TracedLoopbackCycleEvents(benchmark::State& state) {
  if (!trace_start("/dev/null", plat_trace_file_calls(), true, nullptr)) {
    state.SkipWithError("the trace did not start");
    return;
  }
  std::vector<unsigned char> packet(4096, 0x5A);
  for (auto _ : state) {
    UsbTraceTransfer out = trace_usb_submit(1, 1, 0x01, packet.data(), 4096);
    trace_usb_complete(out, 0, packet.data(), 4096);
    UsbTraceTransfer in = trace_usb_submit(1, 1, 0x81, packet.data(), 4096);
    trace_usb_complete(in, 0, packet.data(), 4096);
  }
}
BENCHMARK(BM_TracedLoopbackCycleEvents)->MeasureProcessCPUTime()->Unit(benchmark::kNanosecond);

// --cpu-of FILE PROGRAM ARGS...: runs PROGRAM and writes the CPU seconds it used to FILE;
// exits with its status.
int run_noting_cpu(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (std::FILE* note = std::fopen(argv[0], "w")) {
    std::fprintf(note, "%.6f\n", cpu_seconds(usage));
    std::fclose(note);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--cpu-of") return run_noting_cpu(argv + 2);
  self_path = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
