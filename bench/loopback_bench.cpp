// Loopback throughput: `benchtool -c 4096 N` with its screen going to a file, against a
// raw framed echo over the same simulated transport, and the tool's memory over many
// cycles. The simulator runs in this process; benchtool is a child, as a user runs it.
//
//   bench/loopback_bench [--benchmark_filter=...]
// Counters: MBps (bytes looped per second), out_MBps / in_MBps (average per-transfer
// rates), ratio_to_raw, ratio_median / ratio_min / ratio_max (raw and tool runs taken in
// turns), process_ratio_median (the raw echo from a child process, as the tool runs),
// tool_avg_MBps / tool_out_MBps / tool_in_MBps (what the tool's final screen
// reports), max_rss_kB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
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

double raw_bytes_per_second = 0;

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

void send_frame(int fd, const void* data, std::uint32_t length) {
  std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  iovec parts[2] = {{header, 4}, {const_cast<void*>(data), length}};
  if (writev(fd, parts, 2) != static_cast<ssize_t>(4 + length)) std::abort();
}

void receive_exact(int fd, void* data, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (length > 0) {
    ssize_t n = recv(fd, bytes, length, 0);
    if (n <= 0) std::abort();
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void receive_frame(int fd, void* data, std::uint32_t length) {
  std::uint8_t header[4];
  receive_exact(fd, header, 4);
  std::uint32_t got = static_cast<std::uint32_t>(header[0] | header[1] << 8 | header[2] << 16) |
                      static_cast<std::uint32_t>(header[3]) << 24;
  if (got != length) std::abort();
  receive_exact(fd, data, length);
}

struct RawRun {
  double seconds = 0;  // the cycles, from the first packet to the last echo
  double out_sum = 0;  // per-transfer rates, MB/s
  double in_sum = 0;
};

// The baseline: the loopback exchange with nothing around it but the framing, each
// transfer timed the way the tool times its own. CYCLES + 1 packets, as the tool sends.
RawRun raw_echo(std::uint32_t cycles) {
  std::string board = simulator().dir() + "/board00/";
  std::vector<std::uint8_t> packet(PACKET, 0x5A), echo(PACKET);
  RawRun run;
  int in = connect_to(board + "PIPE_0x00");
  int out = connect_to(board + "PIPE_0x01");
  std::uint32_t block[3] = {4, 0, PACKET};
  send_frame(out, block, sizeof block);
  auto start = Clock::now();
  for (std::uint32_t cycle = 0; cycle <= cycles; ++cycle) {
    std::uint32_t header = PACKET | (cycle < cycles ? 1u << 24 : 0);
    std::memcpy(packet.data(), &header, 4);
    auto t0 = Clock::now();
    send_frame(out, packet.data(), PACKET);
    auto t1 = Clock::now();
    receive_frame(in, echo.data(), PACKET);
    auto t2 = Clock::now();
    run.out_sum += PACKET / std::chrono::duration<double>(t1 - t0).count() / MB;
    run.in_sum += PACKET / std::chrono::duration<double>(t2 - t1).count() / MB;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(in);
  close(out);
  return run;
}

// The same echo from a child process, as the tool runs: a switch between processes costs
// more than one between threads of the simulator's own process.
RawRun raw_echo_in_child(std::uint32_t cycles) {
  int result[2];
  if (pipe(result) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    RawRun run = raw_echo(cycles);
    if (write(result[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) _exit(1);
    _exit(0);
  }
  close(result[1]);
  RawRun run;
  if (read(result[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) std::abort();
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return run;
}

void BM_RawFramedEcho(benchmark::State& state) {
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
  raw_bytes_per_second = looped / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(looped));
  state.counters["MBps"] = raw_bytes_per_second / MB;
  state.counters["out_MBps"] = out_sum / static_cast<double>(transfers);
  state.counters["in_MBps"] = in_sum / static_cast<double>(transfers);
}

struct ToolRun {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
  std::string tail;  // the last screen
};

// Runs benchtool -c 4096 CYCLES with stdout to a file and stdin an open, silent pipe
// (no key pressed).
ToolRun run_tool(std::uint32_t cycles) {
  std::string out_path = "/tmp/loopback_bench." + std::to_string(getpid()) + ".out";
  std::string count = std::to_string(cycles);
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("BENCHSOURCE_VIRTUAL_BOARDS", simulator().dir().c_str(), 1);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(keyboard[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(keyboard[1]);
    execl(BENCHTOOL_PATH, BENCHTOOL_PATH, "-c", "4096", count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keyboard[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ToolRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(keyboard[1]);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.max_rss_kb = usage.ru_maxrss;
  std::ifstream file(out_path, std::ios::ate);
  std::streamoff size = file.tellg();
  file.seekg(size > 4000 ? size - 4000 : 0);
  std::stringstream text;
  text << file.rdbuf();
  std::string tail = text.str();
  run.tail = tail.substr(tail.rfind("\nRunning loopback on") == std::string::npos ? 0 : tail.rfind("\nRunning loopback on"));
  unlink(out_path.c_str());
  return run;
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
  ToolRun run;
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
  if (raw_bytes_per_second > 0) state.counters["ratio_to_raw"] = wall / raw_bytes_per_second;
  state.counters["tool_avg_MBps"] = number_after(run.tail, "Avg loopback rate: ");
  state.counters["tool_out_MBps"] = number_after(run.tail, "OUT - from host (MB/s):", 2);
  state.counters["tool_in_MBps"] = number_after(run.tail, "IN  - to host   (MB/s):", 2);
  state.counters["max_rss_kB"] = static_cast<double>(run.max_rss_kb);
}

// The ratio on a busy machine: raw echo and tool runs taken in turns, so that both see
// the same load, and the median of the rounds' ratios.
void BM_LoopbackRatio(benchmark::State& state) {
  const auto cycles = static_cast<std::uint32_t>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  std::vector<double> ratios, process_ratios;
  for (auto _ : state) {
    double elapsed = 0;
    for (int round = 0; round < rounds; ++round) {
      RawRun raw = raw_echo(cycles);
      RawRun child = raw_echo_in_child(cycles);
      ToolRun tool = run_tool(cycles);
      if (tool.status != 0) state.SkipWithError("benchtool failed");
      ratios.push_back(raw.seconds / tool.seconds);  // the same bytes either way
      process_ratios.push_back(child.seconds / tool.seconds);
      elapsed += raw.seconds + child.seconds + tool.seconds;
    }
    state.SetIterationTime(elapsed);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(process_ratios.begin(), process_ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.counters["process_ratio_median"] = process_ratios[process_ratios.size() / 2];
}

BENCHMARK(BM_RawFramedEcho)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenchtoolLoopback)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// Memory stays flat: the same peak for 1000 and 100000 cycles.
BENCHMARK(BM_BenchtoolLoopback)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenchtoolLoopback)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackRatio)->Args({10000, 9})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
