// What the benchmarks that run the functional tests in-process share: the simulator
// served through the virtual-board sockets, the instrument and the meter opened on it
// as a user's program opens them, and standard output kept quiet while they run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dmm/dmm.h"
#include "sim/simulator.h"
#include "source/bench_source.h"
#include "source/source_internal.h"

namespace bench {

// Standard output goes to /dev/null while it lives.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_ = -1;
};

// A simulator with the instrument opened in serviced mode and the meter ready.
class OpenBench {
 public:
  explicit OpenBench(std::vector<std::string> words) {
    words.insert(words.begin(), "benchsim");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    sim::SimOptions options;
    int next = 0;
    if (!options.parse(static_cast<int>(argv.size()), argv.data(), &next)) return;
    options.gpib_library = SIM_GPIB_LIB_PATH;
    simulator_ = std::make_unique<sim::Simulator>(options);
    if (!simulator_->start()) return;
    for (const auto& [name, value] : simulator_->environment()) setenv(name.c_str(), value.c_str(), 1);
    Quiet quiet;
    ok_ = bench_src_init(0) == 0;
    bench_src_command(KVS_CMND_ENABLE_STDIO, nullptr);
    ok_ = ok_ && dmm_init() == 0;
  }
  ~OpenBench() {
    Quiet quiet;
    bench_src_close();
    host_io_enabled = false;
    dmm_initialised = 0;
    if (simulator_) simulator_->stop();
  }
  OpenBench(const OpenBench&) = delete;
  OpenBench& operator=(const OpenBench&) = delete;
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<sim::Simulator> simulator_;
  bool ok_ = false;
};

}  // namespace bench
