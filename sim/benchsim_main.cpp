/*
 * Runs one session through the platform's callbacks, installing the stop handlers before the
 * simulator starts; bad options or a failed start return 2 before any command runs.
 */
#include "sim/benchsim_main.h"

#include <chrono>
#include <cstdio>

#include "sim/simulator.h"

namespace sim {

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
  } else {
    for (const auto& [name, value] : simulator.environment()) platform.print_setting(name, value);
    // Into a pipe stdout is block buffered, so a reader would otherwise miss the settings during
    // the wait.
    std::fflush(stdout);
    platform.wait_for_stop();
  }
  simulator.stop();
  return result;
}

}  // namespace sim
