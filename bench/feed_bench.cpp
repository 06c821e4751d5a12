// What the run-event feed costs a run, and how late its events reach a reader. The feed
// is a process's, started once as benchtool starts it, so each side runs in a worker
// process of its own: the simulator, the instrument and the meter opened there, the
// basic run as a recorded run (the events flow only while a run is active), and with
// the feed on, BENCHSOURCE_EVENTS=fd:N on a pipe that a thread of the worker reads to
// the end as a station would.
//
// BM_BasicRunFeedOff and BM_BasicRunFeedOn time the basic run without and with the feed
// (their ratio is the feed's cost when the two run one after the other).
// BM_BasicRunFeedInTurns runs both workers in turns under the same load: time_ratio_*
// is the median of the rounds' ratios of the run's wall time, feed on over off;
// cpu_ratio_* the same for the run's thread's CPU time, process_cpu_ratio_* for the
// whole worker (with the feed's writer thread and the reader).
// BM_FeedLatency stamps each reading as it returns (a listener ahead of the feed's) and
// each reading line as the reader's read() hands it over: latency_p50_us, latency_p99_us
// and latency_max_us over all the readings of its runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/compare_rounds.h"
#include "bench/open_bench.h"
#include "diag/run_recording.h"
#include "events/run_events.h"
#include "feed/event_feed.h"
#include "functional/functional_tests.h"
#include "platform/settings.h"

namespace {

constexpr double BASIC_READINGS = 252 + 400 + 60 + 104 + 28;

struct RunTimes {
  double wall = 0;
  double cpu = 0;          // the run's thread
  double process_cpu = 0;  // the whole worker
};

double clock_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read(fd, at, size);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = write(fd, at, size);
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// When each reading of a run returned, told by a listener added before the feed's.
std::vector<std::int64_t> reading_returned;

void stamp_reading(RunEvent& event, const RunFacts&) {
  if (event.kind == RunEventKind::reading && events_run_active()) reading_returned.push_back(steady_ns());
}
const RunListener STAMP = {"stamp", stamp_reading};

// The station's side of the pipe: reads to the end, noting when each reading line came.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), thread_([this] { read_to_end(); }) {}
  ~Reader() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::int64_t>& arrived() const { return arrived_; }

 private:
  void read_to_end() {
    static constexpr std::string_view READING = "\"event\":\"reading\"";
    std::vector<char> buffer(1 << 16);
    std::string partial;
    for (;;) {
      ssize_t got = read(fd_, buffer.data(), buffer.size());
      if (got <= 0) break;
      std::int64_t now = steady_ns();
      partial.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n', start)) {
        if (std::string_view(partial).substr(start, end - start).find(READING) != std::string_view::npos) {
          arrived_.push_back(now);
        }
        start = end + 1;
      }
      partial.erase(0, start);
    }
    close(fd_);
  }
  int fd_;
  std::vector<std::int64_t> arrived_;
  std::thread thread_;
};

enum Command : char { RUN = 'r', LATENCIES = 'l' };

// The worker's side: opens the bench, then runs what it is asked until its input ends.
[[noreturn]] void serve(int commands, int answers, bool feed, bool stamp) {
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  unsetenv(EVENTS_VARIABLE);
  int pipe_fds[2] = {-1, -1};
  std::unique_ptr<Reader> reader;
  if (feed) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) _exit(1);
    setenv(EVENTS_VARIABLE, ("fd:" + std::to_string(pipe_fds[1])).c_str(), 1);
    reader = std::make_unique<Reader>(pipe_fds[0]);
  }
  bench::OpenBench bench({});
  char ready = bench.ok() ? 1 : 0;
  if (stamp) {
    reading_returned.reserve(1 << 16);
    events_listen(&STAMP);
  }
  if (feed) event_feed_start();
  write_all(answers, &ready, 1);
  char command = 0;
  while (read(commands, &command, 1) == 1) {
    if (command == RUN) {
      hardware_config_cycled = false;  // the relays cycled each time, as in a fresh process
      RunTimes times;
      double cpu = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
      double process_cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
      auto start = std::chrono::steady_clock::now();
      {
        RecordedRun run("basic", 0);
        run_basic_tests();
      }
      times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      times.cpu = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
      times.process_cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu;
      if (!write_all(answers, &times, sizeof times)) break;
    } else if (command == LATENCIES) {
      event_feed_finish();  // closes the pipe: the reader comes to its end
      if (reader) reader->join();
      std::vector<double> latencies;
      static const std::vector<std::int64_t> none;
      const std::vector<std::int64_t>& arrived = reader ? reader->arrived() : none;
      if (arrived.size() == reading_returned.size()) {
        for (std::size_t i = 0; i < arrived.size(); ++i) {
          latencies.push_back(static_cast<double>(arrived[i] - reading_returned[i]) * 1e-3);
        }
      }
      std::uint64_t count = latencies.size();
      write_all(answers, &count, sizeof count);
      write_all(answers, latencies.data(), latencies.size() * sizeof(double));
    }
  }
  event_feed_finish();
  _exit(0);
}

class Worker {
 public:
  Worker(bool feed, bool stamp) {
    int commands[2];
    int answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(commands[1]);
      close(answers[0]);
      serve(commands[0], answers[1], feed, stamp);
    }
    close(commands[0]);
    close(answers[1]);
    to_ = commands[1];
    from_ = answers[0];
    char ready = 0;
    ok_ = pid_ > 0 && read_all(from_, &ready, 1) && ready == 1;
  }
  ~Worker() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  bool ok() const { return ok_; }

  bool run(RunTimes* times) {
    char command = RUN;
    return write_all(to_, &command, 1) && read_all(from_, times, sizeof *times);
  }
  std::vector<double> latencies() {
    char command = LATENCIES;
    std::uint64_t count = 0;
    if (!write_all(to_, &command, 1) || !read_all(from_, &count, sizeof count)) return {};
    std::vector<double> values(count);
    if (!read_all(from_, values.data(), count * sizeof(double))) return {};
    return values;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool ok_ = false;
};

void basic_run(benchmark::State& state, bool feed) {
  Worker worker(feed, false);
  if (!worker.ok()) return state.SkipWithError("simulator or meter not ready");
  for (auto _ : state) {
    RunTimes times;
    if (!worker.run(&times)) return state.SkipWithError("the worker ended");
    state.SetIterationTime(times.wall);
  }
  state.counters["readings"] = BASIC_READINGS;
}

void BM_BasicRunFeedOff(benchmark::State& state) { basic_run(state, false); }
BENCHMARK(BM_BasicRunFeedOff)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BasicRunFeedOn(benchmark::State& state) { basic_run(state, true); }
BENCHMARK(BM_BasicRunFeedOn)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BasicRunFeedInTurns(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  Worker on(true, false);
  Worker off(false, false);
  if (!on.ok() || !off.ok()) return state.SkipWithError("simulator or meter not ready");
  bench::Spread wall, cpu, process_cpu;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      RunTimes with, without;
      bool ran = true;
      bench::in_turn(round, [&] { ran = on.run(&with) && ran; }, [&] { ran = off.run(&without) && ran; });
      if (!ran) return state.SkipWithError("a worker ended");
      wall.values.push_back(with.wall / without.wall);
      cpu.values.push_back(with.cpu / without.cpu);
      process_cpu.values.push_back(with.process_cpu / without.process_cpu);
    }
  }
  wall.report(state, "time_ratio");
  cpu.report(state, "cpu_ratio");
  process_cpu.report(state, "process_cpu_ratio");
}
BENCHMARK(BM_BasicRunFeedInTurns)->Arg(51)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeedLatency(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  for (auto _ : state) {
    Worker worker(true, true);
    if (!worker.ok()) return state.SkipWithError("simulator or meter not ready");
    RunTimes times;
    for (int run = 0; run < runs; ++run) {
      if (!worker.run(&times)) return state.SkipWithError("the worker ended");
    }
    std::vector<double> more = worker.latencies();
    if (more.size() != static_cast<std::size_t>(runs * BASIC_READINGS)) {
      return state.SkipWithError("the reader did not get every reading");
    }
    latencies.insert(latencies.end(), more.begin(), more.end());
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double share) { return latencies[static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1))]; };
  state.counters["readings"] = static_cast<double>(latencies.size());
  state.counters["latency_p50_us"] = at(0.50);
  state.counters["latency_p99_us"] = at(0.99);
  state.counters["latency_max_us"] = latencies.back();
}
BENCHMARK(BM_FeedLatency)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
