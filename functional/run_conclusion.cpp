/*
 * Settles what the active run measured with, then concludes it.
 */
#include "functional/run_conclusion.h"

#include "dmm/dmm.h"
#include "events/run_events.h"

void tell_run_meter() {
  if (dmm_initialised == 0) {
    events_run_incomplete();
  } else {
    events_bench_meter(dmm_identification());
  }
}

void conclude_run() {
  if (!events_run_active()) return;
  // Told before concluding, while the run can still take it.
  tell_run_meter();
  events_run_conclude();
}
