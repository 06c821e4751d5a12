// Runs the simulator in the test's own process, served through the virtual-board
// sockets, and points the system at it through the environment as a user would.
#pragma once

#include <memory>
#include <string>

#include "sim/simulator.h"

namespace testsupport {

class SimBench {
 public:
  // `options` as benchsim's command line, e.g. "--boards 2 --ids 3,7 --fault 0:silent".
  explicit SimBench(const std::string& options = "");
  ~SimBench();
  sim::Simulator& simulator() { return *simulator_; }
  sim::Board& board(int index) { return simulator_->board(index); }
  const std::string& log_path() const { return log_path_; }
  std::string log() const;  // the whole log so far
  std::string dir() const { return simulator_->dir(); }

 private:
  std::string log_path_;
  std::unique_ptr<sim::Simulator> simulator_;
};

// The meter's lines of a simulator log ("W command", "R reply"), in order.
std::vector<std::string> meter_lines(const std::string& log);

// Splits a command-line text into words (blanks separate; no quoting).
std::vector<std::string> split_words(const std::string& text);

}  // namespace testsupport
