#include "platform/stop_signals.h"

#include <time.h>

#include <csignal>
#include <mutex>

namespace {

// A second stop this long after the first, which the run has not reached (a transfer
// that never returns), acts as the default. Nearer ones are the same stop told twice:
// a terminal's Ctrl-C reaches a wrapper and its command both, and the wrapper passes it on.
constexpr long INSIST_MS = 1000;
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};

volatile std::sig_atomic_t noted = 0;
timespec noted_at{};
std::mutex holding;
int holds = 0;
struct sigaction previous[2] {};

void note(int signal_number) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe, as are signal and raise
  if (noted == 0) {
    noted_at = now;
    noted = signal_number;
    return;
  }
  long waited_ms = (now.tv_sec - noted_at.tv_sec) * 1000 + (now.tv_nsec - noted_at.tv_nsec) / 1000000;
  if (waited_ms < INSIST_MS) return;
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered as the handler returns
}

void catch_signals() {
  noted = 0;
  struct sigaction action {};
  action.sa_handler = note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the run's transfers go on; it stops where it can
  for (int i = 0; i < 2; ++i) {
    sigaction(STOP_SIGNALS[i], &action, &previous[i]);
    // A signal the process was started to ignore (a background job's SIGINT) stays ignored.
    if (previous[i].sa_handler == SIG_IGN) sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
  }
}

void restore_signals() {
  for (int i = 0; i < 2; ++i) sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
}

}  // namespace

void plat_stop_signals_hold() {
  std::lock_guard<std::mutex> lock(holding);
  if (holds++ == 0) catch_signals();
}

void plat_stop_signals_release() {
  std::lock_guard<std::mutex> lock(holding);
  if (holds == 0 || --holds > 0) return;
  restore_signals();
  int pending = noted;
  noted = 0;
  if (pending != 0) std::raise(pending);
}

int plat_stop_signal() { return noted; }
