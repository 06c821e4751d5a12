// Runs the simulator in the test's own process, serving its boards as named pipes, and
// points the system at them through the environment as benchsim does.
#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace wincheck {

inline void set_variable(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());  // an empty value removes the variable
}

class WinBench {
 public:
  explicit WinBench(const std::string& options = "") {
    std::vector<std::string> words{"benchsim"};
    std::istringstream in(options);
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    sim::SimOptions parsed;
    int next = 0;
    started_ = parsed.parse(static_cast<int>(argv.size()), argv.data(), &next);
    simulator_ = std::make_unique<sim::Simulator>(parsed);
    started_ = started_ && simulator_->start();
    for (const auto& [name, value] : simulator_->environment()) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before == nullptr ? "" : before);
      set_variable(name, value);
    }
  }
  ~WinBench() {
    simulator_->stop();
    for (const auto& [name, value] : saved_) set_variable(name, value);
  }
  bool started() const { return started_; }
  sim::Simulator& simulator() { return *simulator_; }

 private:
  bool started_ = false;
  std::unique_ptr<sim::Simulator> simulator_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace wincheck
