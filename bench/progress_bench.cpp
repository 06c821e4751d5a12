// What the progress line costs: the whole unpaced basic run, as an operator starts it
// (benchsim -- benchtool -b 0, the commands on standard input), with standard error on
// a pseudo-terminal so that the line is drawn, against the same run with
// BENCHSOURCE_PROGRESS=off. Standard output goes to /dev/null in both. Readings that
// fast are not drawn for after the first: what the line costs there is its bookkeeping.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "progress/progress.h"

namespace {

// The readings of a basic run: the five groups' plans add up to this.
constexpr std::int64_t BASIC_RUN_READINGS = 844;

// One run; false when it could not be started or did not exit with 0.
bool basic_run(bool progress) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  int commands[2];
  if (slave < 0 || pipe(commands) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(commands[0], STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(commands[1]);
    unsetenv("NO_COLOR");
    setenv("TERM", "xterm", 1);
    if (progress) {
      unsetenv("BENCHSOURCE_PROGRESS");
    } else {
      setenv("BENCHSOURCE_PROGRESS", "off", 1);
    }
    execl(BENCHSIM_PATH, BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  close(commands[0]);
  static const char input[] = "7\n99\n";
  bool written = write(commands[1], input, sizeof input - 1) == static_cast<ssize_t>(sizeof input - 1);
  close(commands[1]);
  // Drain the terminal until no one holds it any more.
  char chunk[4096];
  while (read(master, chunk, sizeof chunk) > 0) {
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_of_run(bool progress, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  *ok = basic_run(progress) && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The runs alternate, on then off, so that a load that comes and goes on the machine
// weighs on both alike; "ratio" is the time with the line against the time without.
void BM_BasicRunProgressOnAgainstOff(benchmark::State& state) {
  double on = 0.0;
  double off = 0.0;
  bool ok = true;
  for (auto _ : state) {
    on += seconds_of_run(true, &ok);
    off += seconds_of_run(false, &ok);
  }
  if (!ok) return state.SkipWithError("a basic run failed");
  auto runs = static_cast<double>(state.iterations());
  state.counters["on_ms"] = 1000.0 * on / runs;
  state.counters["off_ms"] = 1000.0 * off / runs;
  state.counters["ratio"] = on / off;
}

// What a reading pays for the line in the run above, measured alone: its two clock
// reads and the bookkeeping, standard error on a pseudo-terminal and a task under way.
// Times the readings of a basic run (counter "per_basic_run_us"), against the run's own
// time, it is the cost that the whole-run ratio is too noisy to resolve.
void BM_ReadingBookkeepingOnATerminal(benchmark::State& state) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return state.SkipWithError("no terminal");
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  int saved = dup(STDERR_FILENO);
  dup2(slave, STDERR_FILENO);
  if (!progress_enabled()) state.SkipWithError("the line is off (BENCHSOURCE_PROGRESS=off?)");
  const ProgressBlock plan[] = {{BASIC_RUN_READINGS, 0.075}};
  ProgressTask task("offset DAC", plan, 1, "readings");
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ProgressReading reading;
  }
  double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
  state.counters["per_basic_run_us"] = 1e6 * each * static_cast<double>(BASIC_RUN_READINGS);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(slave);
  close(master);
}

}  // namespace

BENCHMARK(BM_ReadingBookkeepingOnATerminal);
BENCHMARK(BM_BasicRunProgressOnAgainstOff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

BENCHMARK_MAIN();
