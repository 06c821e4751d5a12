#include "tool/run_session.h"

#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "dmm/dmm.h"
#include "events/run_events.h"
#include "feed/event_feed.h"
#include "line/line_announcer.h"
#include "progress/progress_listener.h"
#include "results/store/line_notify.h"
#include "results/store/recording.h"

namespace {

RunSessionLastWords stop_last_words = nullptr;

// The run ends as aborted with the lines judged so far, the meter goes off-line as at
// the diagnostics' quit, and the process ends as the signal asked, its record kept.
[[noreturn]] void stop_run(int signal_number) {
  if (dmm_initialised != 0) events_bench_meter(dmm_identification());
  events_run_abort(signal_number);
  dmm_offline();
  if (stop_last_words != nullptr) stop_last_words(signal_number);
  std::fflush(stdout);
  run_session_finish();
  restore_console_attributes();
  std::fflush(stdout);
  std::exit(128 + signal_number);
}

}  // namespace

void run_session_start(const char* program) {
  attach_results_store();  // first: it says where each run's record went
  progress_listen();
  event_feed_start();
  attach_line_announcer();
  events_on_stop(stop_run);
  events_session(program);
}

void run_session_finish() {
  results_store_finish();
  line_announcer_finish();
  event_feed_finish();
}

void run_session_on_stop(RunSessionLastWords last_words) { stop_last_words = last_words; }
