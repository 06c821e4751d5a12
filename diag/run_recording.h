// A run of a diagnostics command: begun where it is made, ended (its record handed to
// the listeners) where it goes out of scope, unless a verdict line ended it before
// (functional/run_conclusion.h). The meter it measured with is told at its end.
#pragma once

#include "events/run_events.h"
#include "functional/run_conclusion.h"

class RecordedRun {
 public:
  RecordedRun(const char* kind, int selector) { events_run_begin(kind, selector); }
  ~RecordedRun() {
    if (!events_run_active()) return;  // concluded before its verdict line
    tell_run_meter();
    events_run_end();
  }
  RecordedRun(const RecordedRun&) = delete;
  RecordedRun& operator=(const RecordedRun&) = delete;
};
