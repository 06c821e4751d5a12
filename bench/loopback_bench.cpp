// Loopback throughput: `benchtool -c 4096 N` with its screen going to a file, against a
// plain C client making the same frames and system calls (bench/raw/raw_loopback_client)
// through the same simulator, and the tool's memory over many cycles. The simulator runs
// in this process; benchtool and the raw client are children, as a user runs them.
//
//   bench/loopback_bench [--benchmark_filter=...]
// BM_LoopbackAgainstRawClient runs the two in turns (the order swapped each round) so
// both see the same load; per round it takes the tool's throughput over the client's
// (throughput_ratio_*) and the tool's CPU time over the client's (cpu_ratio_*), and
// reports medians and ranges, the CPU per cycle of each (host_cpu_us / raw_cpu_us) and,
// labelled apart, the tool against the transport alone (transport_only_ratio_*: the
// framed echo in this process, with no screen, no data check and no process) and the
// tool's CPU against a client process that only moves the same frames
// (frames_only_cpu_ratio_*, frames_only_cpu_us).
// BM_TransportOnlyEcho is that echo by itself; BM_BenchtoolLoopback the tool by itself:
// MBps (bytes looped per second), tool_avg_MBps / tool_out_MBps / tool_in_MBps (what
// its final screen reports), max_rss_kB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"
#include "bench/raw/raw_frames.h"
#include "link/usb_link.h"
#include "sim/simulator.h"

namespace {

constexpr std::uint32_t PACKET = 4096;
constexpr double MB = 1048576.0;
using Clock = std::chrono::steady_clock;

sim::Simulator& simulator() {
  static std::unique_ptr<sim::Simulator> instance = [] {
    auto created = std::make_unique<sim::Simulator>(sim::SimOptions{});
    if (!created->start()) std::abort();
    return created;
  }();
  return *instance;
}

struct RawRun {
  double seconds = 0;  // the cycles, from the first packet to the last echo
  double out_sum = 0;  // per-transfer rates, MB/s
  double in_sum = 0;
};

// Transport only: the loopback exchange through the simulator with nothing around it
// but the framing (no fresh data, no check, no screen, no process of its own), each
// transfer timed the way the tool times its own. CYCLES + 1 packets, as the tool sends.
RawRun raw_echo(std::uint32_t cycles) {
  std::vector<std::uint8_t> packet(PACKET, 0x5A), echo(PACKET);
  RawRun run;
  int out = -1, in = -1;
  static RawReader reader;
  if (raw_open_board((simulator().dir() + "/board00").c_str(), &out, &in) != 0) std::abort();
  raw_reader_init(&reader, in);
  if (raw_send_block(out, USB_CMND_LOOPBACK, 0, PACKET) != 0) std::abort();
  auto start = Clock::now();
  for (std::uint32_t cycle = 0; cycle <= cycles; ++cycle) {
    std::uint32_t header = PACKET | (cycle < cycles ? 1u << 24 : 0);
    std::memcpy(packet.data(), &header, 4);
    auto t0 = Clock::now();
    if (raw_send_frame(out, packet.data(), PACKET) != 0) std::abort();
    auto t1 = Clock::now();
    if (raw_receive_frame(&reader, echo.data(), PACKET) != PACKET) std::abort();
    auto t2 = Clock::now();
    run.out_sum += PACKET / std::chrono::duration<double>(t1 - t0).count() / MB;
    run.in_sum += PACKET / std::chrono::duration<double>(t2 - t1).count() / MB;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  raw_close_board(out, in);
  return run;
}

void BM_TransportOnlyEcho(benchmark::State& state) {
  const auto cycles = static_cast<std::uint32_t>(state.range(0));
  double out_sum = 0, in_sum = 0, seconds = 0;
  std::uint64_t transfers = 0;
  for (auto _ : state) {
    RawRun run = raw_echo(cycles);
    out_sum += run.out_sum;
    in_sum += run.in_sum;
    seconds += run.seconds;
    transfers += cycles + 1;
    state.SetIterationTime(run.seconds);
  }
  double looped = static_cast<double>(transfers) * PACKET;
  state.SetLabel("transport only");
  state.SetBytesProcessed(static_cast<std::int64_t>(looped));
  state.counters["MBps"] = looped / seconds / MB;
  state.counters["out_MBps"] = out_sum / static_cast<double>(transfers);
  state.counters["in_MBps"] = in_sum / static_cast<double>(transfers);
}

struct ChildRun {
  double seconds = 0;      // from fork to exit
  double cpu_seconds = 0;  // the child's user and system time
  long max_rss_kb = 0;
  int status = -1;
  std::string tail;  // the last screen
};

// Runs PROGRAM ARGS... against the simulator with stdout to a file and stdin an open,
// silent pipe (no key pressed). The simulator exists before the fork: the child only
// reads its folder's name.
ChildRun run_child(const char* program, std::vector<std::string> args) {
  const std::string folder = simulator().dir();
  std::string out_path = "/tmp/loopback_bench." + std::to_string(getpid()) + ".out";
  std::vector<char*> argv{const_cast<char*>(program)};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("BENCHSOURCE_VIRTUAL_BOARDS", folder.c_str(), 1);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(keyboard[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(keyboard[1]);
    execv(program, argv.data());
    _exit(127);
  }
  close(keyboard[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(keyboard[1]);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.max_rss_kb = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::ifstream file(out_path, std::ios::ate);
  std::streamoff size = file.tellg();
  file.seekg(size > 4000 ? size - 4000 : 0);
  std::stringstream text;
  text << file.rdbuf();
  std::string tail = text.str();
  std::size_t last = tail.rfind("\nRunning loopback on");
  run.tail = tail.substr(last == std::string::npos ? 0 : last);
  unlink(out_path.c_str());
  return run;
}

ChildRun run_tool(std::uint32_t cycles) {
  return run_child(BENCHTOOL_PATH, {"-c", std::to_string(PACKET), std::to_string(cycles)});
}

ChildRun run_raw_client(std::uint32_t cycles) {
  return run_child(RAW_LOOPBACK_CLIENT_PATH, {std::to_string(PACKET), std::to_string(cycles)});
}

// The same frames and nothing else: what the tool's CPU would be with a free screen,
// free data and a free check.
ChildRun run_frames_only_client(std::uint32_t cycles) {
  return run_child(RAW_LOOPBACK_CLIENT_PATH, {std::to_string(PACKET), std::to_string(cycles), "frames-only"});
}

double number_after(const std::string& text, const std::string& label, int column = 0) {
  std::size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  std::istringstream values(text.substr(at + label.size()));
  double value = 0;
  std::string word;
  for (int i = 0; i <= column; ++i) {
    values >> word;
    value = std::atof(word.c_str());
  }
  return value;
}

void BM_BenchtoolLoopback(benchmark::State& state) {
  const auto cycles = static_cast<std::uint32_t>(state.range(0));
  ChildRun run;
  for (auto _ : state) {
    run = run_tool(cycles);
    state.SetIterationTime(run.seconds);
    if (run.status != 0) state.SkipWithError("benchtool failed");
  }
  // Every cycle but the final one is on the last screen's counters.
  double looped = static_cast<double>(cycles + 1) * PACKET;
  state.SetBytesProcessed(static_cast<std::int64_t>(looped * static_cast<double>(state.iterations())));
  double wall = looped / run.seconds;
  state.counters["MBps"] = wall / MB;
  state.counters["tool_avg_MBps"] = number_after(run.tail, "Avg loopback rate: ");
  state.counters["tool_out_MBps"] = number_after(run.tail, "OUT - from host (MB/s):", 2);
  state.counters["tool_in_MBps"] = number_after(run.tail, "IN  - to host   (MB/s):", 2);
  state.counters["max_rss_kB"] = static_cast<double>(run.max_rss_kb);
}

// The ratios on a busy machine: the tool and the raw client in turns, so that both see
// the same load, and the spread of the rounds' ratios.
void BM_LoopbackAgainstRawClient(benchmark::State& state) {
  const auto cycles = static_cast<std::uint32_t>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  simulator();
  bench::Comparison comparison;
  bench::Spread transport_ratio, frames_only_ratio;
  double frames_only_cpu = 0;
  for (auto _ : state) {
    double elapsed = 0;
    for (int round = 0; round < rounds; ++round) {
      ChildRun raw, tool, frames;
      // The frames-only client goes first, between or last in turn.
      if (round % 3 == 0) frames = run_frames_only_client(cycles);
      bench::in_turn(round, [&] { tool = run_tool(cycles); }, [&] {
        raw = run_raw_client(cycles);
        if (round % 3 == 1) frames = run_frames_only_client(cycles);
      });
      if (round % 3 == 2) frames = run_frames_only_client(cycles);
      RawRun transport = raw_echo(cycles);
      if (tool.status != 0) state.SkipWithError("benchtool failed");
      if (raw.status != 0) state.SkipWithError("raw client failed");
      if (frames.status != 0) state.SkipWithError("frames-only client failed");
      comparison.add(tool.seconds, tool.cpu_seconds, raw.seconds, raw.cpu_seconds, cycles + 1);
      transport_ratio.values.push_back(transport.seconds / tool.seconds);
      frames_only_ratio.values.push_back(tool.cpu_seconds / frames.cpu_seconds);
      frames_only_cpu += frames.cpu_seconds;
      elapsed += raw.seconds + tool.seconds;
    }
    state.SetIterationTime(elapsed);
  }
  comparison.report(state);
  transport_ratio.report(state, "transport_only_ratio");
  frames_only_ratio.report(state, "frames_only_cpu_ratio");
  double runs = static_cast<double>(frames_only_ratio.values.size());
  if (runs > 0) state.counters["frames_only_cpu_us"] = frames_only_cpu / (runs * (cycles + 1)) * 1e6;
}

BENCHMARK(BM_TransportOnlyEcho)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenchtoolLoopback)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// Memory stays flat: the same peak for 1000 and 100000 cycles.
BENCHMARK(BM_BenchtoolLoopback)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenchtoolLoopback)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackAgainstRawClient)->Args({10000, 9})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
