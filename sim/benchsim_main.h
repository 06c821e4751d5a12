// benchsim's main on every platform: reads the options, starts the bench, then runs
// "-- COMMAND" against it (exiting with its status) or serves until stopped. The
// platform's main supplies how a command runs and how a stop arrives.
#pragma once

#include <map>
#include <string>

namespace sim {

struct BenchsimPlatform {
  // Installs the handlers through which Ctrl+C (and the like) ask the bench to stop.
  void (*watch_for_stop)();
  // Runs the command with the bench's variables in its environment: its exit status.
  int (*run_command)(char** command, const std::map<std::string, std::string>& environment);
  // Prints one variable the way this platform's shell sets it.
  void (*print_setting)(const std::string& name, const std::string& value);
  // Returns once a stop was asked for.
  void (*wait_for_stop)();
};

int benchsim_main(int argc, char** argv, const BenchsimPlatform& platform);

}  // namespace sim
