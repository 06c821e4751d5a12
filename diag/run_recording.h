// A recorded run of a diagnostics command: begun where it is made, ended (and handed to
// the results store) where it goes out of scope.
#pragma once

#include "dmm/dmm.h"
#include "results/recorder.h"

class RecordedRun {
 public:
  RecordedRun(const char* kind, int selector) { results_run_begin(kind, selector); }
  ~RecordedRun() {
    // Without a voltmeter nothing was measured, whatever the lines say.
    if (dmm_initialised == 0) results_run_incomplete();
    results_run_end();
  }
  RecordedRun(const RecordedRun&) = delete;
  RecordedRun& operator=(const RecordedRun&) = delete;
};
