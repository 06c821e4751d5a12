/*
 * Starts the simulator inside the test process and publishes it through environment variables,
 * which are process-wide, so instances that overlap share them. The constructor splits the option
 * text, parses it and starts the simulator before exporting the variables; the destructor stops
 * it, clears those names and deletes the log.
 */
#include "support/sim_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/files.h"

namespace testsupport {

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> meter_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // Position 0 ties the search to the start of the line, and 6 is the length of the prefix, so
    // "METER W x" is kept as "W x".
    if (line.rfind("METER ", 0) == 0) lines.push_back(line.substr(6));
  }
  return lines;
}

SimBench::SimBench(const std::string& options) {
  static int counter = 0;
  log_path_ = (std::filesystem::temp_directory_path() /
               ("simlog." + std::to_string(getpid()) + "." + std::to_string(counter++)))
                  .string();
  std::vector<std::string> words = split_words("benchsim --log " + log_path_ + " " + options);
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not change or go away until parsing is done.
  for (std::string& word : words) argv.push_back(word.data());
  sim::SimOptions parsed;
  int next = 0;
  if (!parsed.parse(static_cast<int>(argv.size()), argv.data(), &next)) {
    ADD_FAILURE() << "bad simulator options: " << options;
  }
  if (parsed.gpib_library.empty()) parsed.gpib_library = SIM_GPIB_LIB_PATH;  // the test program is not benchsim
  simulator_ = std::make_unique<sim::Simulator>(parsed);
  if (!simulator_->start()) ADD_FAILURE() << "simulator did not start";
  for (const auto& [name, value] : simulator_->environment()) setenv(name.c_str(), value.c_str(), 1);
}

SimBench::~SimBench() {
  simulator_->stop();
  for (const auto& [name, value] : simulator_->environment()) unsetenv(name.c_str());
  std::error_code ignored;
  // The error-code overload keeps a missing log from throwing out of the destructor.
  std::filesystem::remove(log_path_, ignored);
}

std::string SimBench::log() const {
  return read_file(log_path_);
}

}  // namespace testsupport
