// A run of a diagnostics command: begun where it is made, ended (its record handed to
// the listeners) where it goes out of scope. The meter it measured with is told at its end.
#pragma once

#include "dmm/dmm.h"
#include "events/run_events.h"

class RecordedRun {
 public:
  RecordedRun(const char* kind, int selector) { events_run_begin(kind, selector); }
  ~RecordedRun() {
    // Without a voltmeter nothing was measured, whatever the lines say.
    if (dmm_initialised == 0) {
      events_run_incomplete();
    } else {
      events_bench_meter(dmm_identification());
    }
    events_run_end();
  }
  RecordedRun(const RecordedRun&) = delete;
  RecordedRun& operator=(const RecordedRun&) = delete;
};
