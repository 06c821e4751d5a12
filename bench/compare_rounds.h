// The host against its plain C baseline, round by round: both run in turns under the
// same load, and each round gives one ratio of wall times and one of CPU times.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// Runs `host` and `raw` in round `round`'s order: host first in even rounds.
template <typename Host, typename Raw>
void in_turn(int round, Host host, Raw raw) {
  if (round % 2 == 0) {
    host();
    raw();
  } else {
    raw();
    host();
  }
}

struct Spread {
  std::vector<double> values;
  // NAME_median, NAME_min and NAME_max.
  void report(benchmark::State& state, const std::string& name) const {
    if (values.empty()) return;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    state.counters[name + "_median"] = sorted[sorted.size() / 2];
    state.counters[name + "_min"] = sorted.front();
    state.counters[name + "_max"] = sorted.back();
  }
};

// Counters: time_ratio_* (host's wall time over the client's), throughput_ratio_* (the
// inverse), cpu_ratio_* (host's CPU time over the client's), host_cpu_us and raw_cpu_us
// (CPU time per unit of work: a transfer, a cycle, a request).
class Comparison {
 public:
  // One round: wall and CPU seconds of each for `units` units of work.
  void add(double host_wall, double host_cpu, double raw_wall, double raw_cpu, double units) {
    time_.values.push_back(host_wall / raw_wall);
    throughput_.values.push_back(raw_wall / host_wall);
    cpu_.values.push_back(host_cpu / raw_cpu);
    host_cpu_ += host_cpu;
    raw_cpu_ += raw_cpu;
    units_ += units;
  }
  bool empty() const { return time_.values.empty(); }
  void report(benchmark::State& state) const {
    if (empty()) return;
    time_.report(state, "time_ratio");
    throughput_.report(state, "throughput_ratio");
    cpu_.report(state, "cpu_ratio");
    state.counters["host_cpu_us"] = host_cpu_ / units_ * 1e6;
    state.counters["raw_cpu_us"] = raw_cpu_ / units_ * 1e6;
  }

 private:
  Spread time_, throughput_, cpu_;
  double host_cpu_ = 0, raw_cpu_ = 0, units_ = 0;
};

}  // namespace bench
