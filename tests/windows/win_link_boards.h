// The link conformance cases on Windows (win_link_cases.cpp) run over the back end that
// each test program gives as conformance::back_end(). The boards are the simulator's,
// served in the test's own process as named pipes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "check.h"
#include "conformance/link_back_end.h"
#include "win_bench.h"

namespace conformance {
LinkBackEnd& back_end();
}  // namespace conformance

namespace wincheck {

// The simulator's log, a file of this process's own, removed once the simulator has let
// go of it.
class LogFile {
 public:
  LogFile() {
    static int counter = 0;
    std::string name = "simlog." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++);
    path_ = (std::filesystem::temp_directory_path() / name).string();
  }
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // The simulator writes it as text: CR LF on Windows.
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

// The simulator's boards as benchsim's options describe them, with the virtual-boards
// variable naming them.
class PipeBoards : public conformance::LinkBoards {
 public:
  explicit PipeBoards(const std::string& options) : bench_("--log " + log_.path() + " " + options) {
    CHECK(bench_.started());
  }
  std::string log() const override { return log_.text(); }

 protected:
  WinBench& bench() { return bench_; }

 private:
  LogFile log_;  // before bench_, which logs to it until it stops
  WinBench bench_;
};

}  // namespace wincheck
