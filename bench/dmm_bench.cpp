// One dmm_read against the simulated meter (driver, loader, libbenchsim-gpib, socket,
// meter) against the bare round trip of the same requests over the same socket.
// BM_DmmReadAgainstRawClient takes the two in turns on one simulator; counters as in
// bench/compare_rounds.h, per reading.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare_rounds.h"
#include "bench/raw/raw_frames.h"
#include "dmm/dmm.h"
#include "platform/gpib.h"
#include "sim/gpib/gpib_protocol.h"
#include "sim/simulator.h"

namespace {

std::unique_ptr<sim::Simulator> start_simulator(std::vector<std::string> words) {
  words.insert(words.begin(), "benchsim");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  sim::SimOptions options;
  int next = 0;
  if (!options.parse(static_cast<int>(argv.size()), argv.data(), &next)) return nullptr;
  options.gpib_library = SIM_GPIB_LIB_PATH;
  auto simulator = std::make_unique<sim::Simulator>(options);
  if (!simulator->start()) return nullptr;
  for (const auto& [name, value] : simulator->environment()) setenv(name.c_str(), value.c_str(), 1);
  return simulator;
}

// A ready meter on a fresh simulator, configured as a functional test does.
std::unique_ptr<sim::Simulator> ready_meter(benchmark::State& state, std::vector<std::string> words, int nplc) {
  auto simulator = start_simulator(std::move(words));
  if (!simulator) {
    state.SkipWithError("simulator did not start");
    return nullptr;
  }
  std::fflush(stdout);  // keep the init lines out of the results
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  int result = dmm_init();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
  if (result != 0) {
    state.SkipWithError("dmm_init failed");
    return nullptr;
  }
  dmm_configure(10.0, nplc, 0.0, 0);
  return simulator;
}

void BM_DmmRead(benchmark::State& state) {
  auto simulator = ready_meter(state, {"--meter-voltage", "1.0"}, 2);
  if (!simulator) return;
  for (auto _ : state) benchmark::DoNotOptimize(dmm_read());
  ibonl(dmm_device, 0);
  dmm_initialised = 0;
}
BENCHMARK(BM_DmmRead);

bool exchange(int fd, simgpib::Op op, std::int32_t arg, const char* payload, std::uint32_t length, char* data) {
  simgpib::Request request{};
  request.op = op;
  request.args[0] = arg;
  request.length = length;
  simgpib::Reply reply{};
  if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) return false;
  if (length > 0 && send(fd, payload, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
  if (recv(fd, &reply, sizeof reply, MSG_WAITALL) != sizeof reply) return false;
  return reply.length == 0 || recv(fd, data, reply.length, MSG_WAITALL) == static_cast<ssize_t>(reply.length);
}

// A connection of its own to the simulator's GPIB socket, the meter opened and set up
// as dmm_configure sets it; -1 when there is none.
int open_raw_meter() {
  int fd = raw_connect(std::getenv(simgpib::SOCKET_VARIABLE));
  if (fd < 0) return -1;
  simgpib::Request open{};
  open.op = simgpib::OP_OPEN;
  const std::int32_t args[6] = {0, 22, 0, 12, 1, 0};
  std::memcpy(open.args, args, sizeof args);
  simgpib::Reply reply{};
  send(fd, &open, sizeof open, MSG_NOSIGNAL);
  recv(fd, &reply, sizeof reply, MSG_WAITALL);
  char data[1024];
  const char setup[] = "TARM HOLD\nEND ON\nDCV 10\nNPLC 2\n";
  exchange(fd, simgpib::OP_WRITE, 1, setup, sizeof setup - 1, data);
  return fd;
}

// The same two requests (write "TARM SGL\n", read up to 1024 bytes) straight on the socket.
bool raw_reading(int fd) {
  char data[1024];
  return exchange(fd, simgpib::OP_WRITE, 1, "TARM SGL\n", 9, data) && exchange(fd, simgpib::OP_READ, 1024, nullptr, 0, data);
}

void BM_RawRoundTrip(benchmark::State& state) {
  auto simulator = start_simulator({"--meter-voltage", "1.0"});
  if (!simulator) {
    state.SkipWithError("simulator did not start");
    return;
  }
  int fd = open_raw_meter();
  if (fd < 0) {
    state.SkipWithError("no GPIB socket");
    return;
  }
  for (auto _ : state) {
    if (!raw_reading(fd)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  close(fd);
}
BENCHMARK(BM_RawRoundTrip);

struct Round {
  double wall = 0;
  double cpu = 0;
};

template <typename Read>
Round timed_readings(int count, Read read) {
  double wall = raw_wall_seconds(), cpu = raw_thread_cpu_seconds();
  for (int i = 0; i < count; ++i) read();
  return {raw_wall_seconds() - wall, raw_thread_cpu_seconds() - cpu};
}

void BM_DmmReadAgainstRawClient(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  auto simulator = ready_meter(state, {"--meter-voltage", "1.0"}, 2);
  if (!simulator) return;
  int fd = open_raw_meter();
  if (fd < 0) return state.SkipWithError("no GPIB socket");
  bench::Comparison comparison;
  bool ok = true;
  for (auto _ : state) {
    double elapsed = 0;
    for (int i = 0; i < rounds; ++i) {
      Round host, raw;
      bench::in_turn(
          i, [&] { host = timed_readings(count, [&] { ok = ok && dmm_read() > 0.5; }); },
          [&] { raw = timed_readings(count, [&] { ok = ok && raw_reading(fd); }); });
      comparison.add(host.wall, host.cpu, raw.wall, raw.cpu, count);
      elapsed += host.wall;
    }
    state.SetIterationTime(elapsed);
  }
  if (!ok) state.SkipWithError("a reading failed");
  close(fd);
  ibonl(dmm_device, 0);
  dmm_initialised = 0;
  comparison.report(state);
}
// Arguments: readings per round, rounds.
BENCHMARK(BM_DmmReadAgainstRawClient)->Args({500, 15})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// With pacing the reading takes its integration time: 1 NPLC is 20 ms at 50 Hz.
void BM_DmmReadPaced(benchmark::State& state) {
  auto simulator = ready_meter(state, {"--meter-voltage", "1.0", "--pace"}, 1);
  if (!simulator) return;
  for (auto _ : state) benchmark::DoNotOptimize(dmm_read());
  ibonl(dmm_device, 0);
  dmm_initialised = 0;
}
BENCHMARK(BM_DmmReadPaced)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
