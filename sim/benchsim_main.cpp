#include "sim/benchsim_main.h"

#include <chrono>
#include <cstdio>

#include "sim/simulator.h"

namespace sim {

namespace {

// The host did otherwise than the capture of --replay: apart from the statuses of
// benchtool and benchrun and the shell's 126 and 127.
constexpr int REPLAY_DIFFERED = 125;

}  // namespace

int benchsim_main(int argc, char** argv, const BenchsimPlatform& platform) {
  SimOptions options;
  int next = argc;
  if (!options.parse(argc, argv, &next)) return 2;
  platform.watch_for_stop();

  Simulator simulator(options);
  if (!simulator.start()) return 2;
  int result = 0;
  if (next < argc) {
    result = platform.run_command(argv + next, simulator.environment());
    simulator.drain(std::chrono::seconds(2));
    simulator.replay_host_ended();
    if (simulator.replay_differed()) result = REPLAY_DIFFERED;
  } else {
    for (const auto& [name, value] : simulator.environment()) platform.print_setting(name, value);
    std::fflush(stdout);
    platform.wait_for_stop();
  }
  simulator.stop();
  return result;
}

}  // namespace sim
