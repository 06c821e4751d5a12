// The library's cost over the simulator's virtual boards: an output voltage call in
// direct mode against the two raw transfers it consists of, and the init scan over a
// growing number of boards with the matching ID last.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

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

void BM_OutputVoltage(benchmark::State& state) {
  auto simulator = start_simulator(1);
  if (!simulator || bench_src_init(0) != 0) {
    state.SkipWithError("no instrument");
    return;
  }
  double volts = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_src_output_voltage(OUTPUT_SE_10V, volts));
    volts = volts > 9.0 ? 0.0 : volts + 0.001;
  }
  bench_src_close();
}
BENCHMARK(BM_OutputVoltage);

// What the call above consists of: the command block and the 16-byte voltage block.
void BM_OutputVoltageRawTransfers(benchmark::State& state) {
  auto simulator = start_simulator(1);
  if (!simulator || bench_src_init(0) != 0) {
    state.SkipWithError("no instrument");
    return;
  }
  double volts = 0.0;
  for (auto _ : state) {
    UsbCommandBlock usbcb = {USB_CMND_BENCH_SOURCE, KVS_CMND_OUTPUT_VOLTAGE, sizeof(VoutBlock)};
    VoutBlock vout = {0, OUTPUT_SE_10V, volts};
    std::uint32_t moved = 0;
    benchmark::DoNotOptimize(pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved));
    benchmark::DoNotOptimize(pipe_write(write_pipe, &vout, sizeof vout, &moved));
    volts = volts > 9.0 ? 0.0 : volts + 0.001;
  }
  bench_src_close();
}
BENCHMARK(BM_OutputVoltageRawTransfers);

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

}  // namespace

BENCHMARK_MAIN();
