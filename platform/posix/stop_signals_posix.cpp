#include "platform/stop_signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t noted = 0;
bool armed = false;
struct sigaction previous_int {};
struct sigaction previous_term {};

void note(int signal_number) { noted = signal_number; }

}  // namespace

void plat_stop_signals_arm() {
  if (armed) return;
  noted = 0;
  struct sigaction action {};
  action.sa_handler = note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the run's transfers go on; it stops at its next reading
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
  armed = true;
}

void plat_stop_signals_disarm() {
  if (!armed) return;
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  armed = false;
}

int plat_stop_signal() { return noted; }
