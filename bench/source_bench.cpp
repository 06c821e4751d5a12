// The library's cost over the simulator's virtual boards: output voltage calls in direct
// mode against a plain C client sending the same two frames, and the init scan over a
// growing number of boards with the matching ID last.
//
// A direct-mode call waits for nothing, so a run of calls ends with a firmware version
// query that the board answers only after it has taken every frame before it: the
// time is then the host's and the simulator's work, not how fast the socket buffers
// fill. BM_OutputVoltageAgainstRawClient runs the library and the client in turns;
// counters as in bench/compare_rounds.h, per call. BM_OutputVoltage alone times the
// calls without the query (how fast they leave the host) and the host thread's CPU per
// call (host_cpu_us). BM_InitPerBoard: the init scan over 1, 4 and 16 boards in turns,
// per_board_ms_N and per_board_ratio_16_to_1 (the median of the rounds' ratios).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/compare_rounds.h"
#include "bench/raw/raw_frames.h"
#include "console/service_result.h"
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "sim/simulator.h"
#include "source/source_internal.h"

namespace {

// The simulator in this process, served through its sockets, with `boards` boards of
// which only the last one carries ID 0.
std::unique_ptr<sim::Simulator> start_simulator(int boards) {
  sim::SimOptions options;
  options.boards.assign(static_cast<std::size_t>(boards), sim::BoardConfig{});
  for (int i = 0; i + 1 < boards; ++i) options.boards[static_cast<std::size_t>(i)].instrument_id = 1;
  auto simulator = std::make_unique<sim::Simulator>(options);
  if (!simulator->start()) return nullptr;
  for (const auto& [name, value] : simulator->environment()) setenv(name.c_str(), value.c_str(), 1);
  return simulator;
}

// The next voltage of a sweep that stays in the 10 V range.
double next_volts(double volts) { return volts > 9.0 ? 0.0 : volts + 0.001; }

void BM_OutputVoltage(benchmark::State& state) {
  auto simulator = start_simulator(1);
  if (!simulator || bench_src_init(0) != 0) {
    state.SkipWithError("no instrument");
    return;
  }
  double volts = 0.0;
  double cpu = raw_thread_cpu_seconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_src_output_voltage(OUTPUT_SE_10V, volts));
    volts = next_volts(volts);
  }
  state.counters["host_cpu_us"] =
      (raw_thread_cpu_seconds() - cpu) / static_cast<double>(std::max<std::int64_t>(1, state.iterations())) * 1e6;
  bench_src_close();
}
BENCHMARK(BM_OutputVoltage);

struct Round {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

// COUNT calls of `call` and then `sync`, which returns once the board has taken them.
template <typename Call, typename Sync>
Round timed_calls(int count, Call call, Sync sync) {
  Round round;
  double volts = 0.0;
  double wall = raw_wall_seconds(), cpu = raw_thread_cpu_seconds();
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    ok = call(volts);
    volts = next_volts(volts);
  }
  round.ok = ok && sync();
  round.wall = raw_wall_seconds() - wall;
  round.cpu = raw_thread_cpu_seconds() - cpu;
  return round;
}

Round library_round(int count) {
  if (bench_src_init(0) != 0) return {};
  Round round = timed_calls(
      count, [](double volts) { return bench_src_output_voltage(OUTPUT_SE_10V, volts) == BNCH_SRC_ERR_NONE; },
      [] {
        std::uint8_t version[VERSION_RECORD_SIZE];
        return read_firmware_version(version) == SERVICE_OK;
      });
  bench_src_close();
  return round;
}

Round raw_round(const std::string& board, int count) {
  int out = -1, in = -1;
  static RawReader reader;
  Round round;
  if (raw_open_board(board.c_str(), &out, &in) == 0) {
    raw_reader_init(&reader, in);
    round = timed_calls(
        count,
        [&](double volts) {
          VoutBlock vout = {0, OUTPUT_SE_10V, volts};
          return raw_send_block(out, USB_CMND_BENCH_SOURCE, KVS_CMND_OUTPUT_VOLTAGE, sizeof vout) == 0 &&
                 raw_send_frame(out, &vout, sizeof vout) == 0;
        },
        [&] {
          std::uint8_t version[VERSION_RECORD_SIZE];
          return raw_send_block(out, USB_CMND_FIRMWARE_VERSION, 0, sizeof version) == 0 &&
                 raw_receive_frame(&reader, version, sizeof version) == sizeof version;
        });
  }
  raw_close_board(out, in);
  return round;
}

void BM_OutputVoltageAgainstRawClient(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  auto simulator = start_simulator(1);
  if (!simulator) return state.SkipWithError("no simulator");
  const std::string board = simulator->dir() + "/board00";
  bench::Comparison comparison;
  for (auto _ : state) {
    double elapsed = 0;
    for (int i = 0; i < rounds; ++i) {
      Round host, raw;
      bench::in_turn(i, [&] { host = library_round(count); }, [&] { raw = raw_round(board, count); });
      if (!host.ok || !raw.ok) {
        state.SkipWithError(host.ok ? "raw client failed" : "library's calls failed");
        break;
      }
      comparison.add(host.wall, host.cpu, raw.wall, raw.cpu, count);
      elapsed += host.wall;
    }
    state.SetIterationTime(elapsed);
  }
  comparison.report(state);
}
// Arguments: calls per round, rounds.
BENCHMARK(BM_OutputVoltageAgainstRawClient)->Args({2000, 15})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InitScan(benchmark::State& state) {
  int boards = static_cast<int>(state.range(0));
  auto simulator = start_simulator(boards);
  if (!simulator) {
    state.SkipWithError("no simulator");
    return;
  }
  for (auto _ : state) {
    if (bench_src_init(0) != 0) {
      state.SkipWithError("instrument not found");
      break;
    }
    bench_src_close();
  }
  state.counters["per_board"] =
      benchmark::Counter(static_cast<double>(boards), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
// A fixed number of runs: the simulator keeps every connection a run opens until it stops.
BENCHMARK(BM_InitScan)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Iterations(40)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Seconds for `inits` init scans of the simulator's boards.
double time_inits(const sim::Simulator& simulator, int inits, bool* ok) {
  for (const auto& [name, value] : simulator.environment()) setenv(name.c_str(), value.c_str(), 1);
  double start = raw_wall_seconds();
  for (int i = 0; i < inits; ++i) {
    *ok = *ok && bench_src_init(0) == 0;
    bench_src_close();
  }
  return raw_wall_seconds() - start;
}

void BM_InitPerBoard(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  const int inits = static_cast<int>(state.range(1));
  constexpr int SIZES[] = {1, 4, 16};
  std::unique_ptr<sim::Simulator> simulators[3];
  for (int i = 0; i < 3; ++i) {
    simulators[i] = start_simulator(SIZES[i]);
    if (!simulators[i]) return state.SkipWithError("no simulator");
  }
  bench::Spread per_board[3], ratio;
  bool ok = true;
  for (auto _ : state) {
    double elapsed = 0;
    for (int round = 0; ok && round < rounds; ++round) {
      double seconds[3];
      for (int step = 0; step < 3; ++step) {
        int i = (round + step) % 3;  // each size in each place in turn
        seconds[i] = time_inits(*simulators[i], inits, &ok);
        per_board[i].values.push_back(seconds[i] / inits / SIZES[i] * 1e3);
        elapsed += seconds[i];
      }
      ratio.values.push_back(seconds[2] / SIZES[2] / (seconds[0] / SIZES[0]));
    }
    state.SetIterationTime(elapsed);
  }
  if (!ok) return state.SkipWithError("instrument not found");
  for (int i = 0; i < 3; ++i) per_board[i].report(state, "per_board_ms_" + std::to_string(SIZES[i]));
  ratio.report(state, "per_board_ratio_16_to_1");
}
// Arguments: rounds, inits per size and round; few enough runs that the simulators'
// kept connections stay well within the open-file limit.
BENCHMARK(BM_InitPerBoard)->Args({9, 5})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
