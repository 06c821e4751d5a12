// What benchrun's plan came to: the verdict of each item that ran, and the verdict line
// and the exit status made of them.
#pragma once

#include <string>
#include <vector>

#include "events/run_events.h"

inline constexpr int EXIT_PASSED = 0;      // every run passed
inline constexpr int EXIT_FAILED = 1;      // a run failed (and none was incomplete)
inline constexpr int EXIT_USAGE = 2;       // the command line was wrong: nothing ran
inline constexpr int EXIT_INCOMPLETE = 3;  // a run could not do its work, or the plan stopped short

struct PlanOutcome {
  std::string unit;
  int planned = 0;                   // the plan's items
  std::vector<RunVerdict> verdicts;  // of the items that ran, in order
  std::string stopped_by;            // why the plan stopped short ("no instrument"), or empty
  int stop_signal = 0;               // the signal that aborted the run under way, or 0
  bool stopped_at_failure = false;   // the plan stopped at its first failing group: short, yet no less than failed
};

// The worst verdict of the runs (pass, fail, incomplete, aborted: worst last); a plan
// that stopped short of its items is incomplete at least.
RunVerdict overall_verdict(const PlanOutcome& outcome);
// EXIT_PASSED, EXIT_FAILED or EXIT_INCOMPLETE as the overall verdict says; an aborted
// plan 128 + its signal.
int exit_status(const PlanOutcome& outcome);
// The verdict line, without its line end:
//   benchrun: unit SN-1: PASS (2 runs)
//   benchrun: unit SN-1: FAIL (2 runs, 1 failed)
//   benchrun: unit SN-1: INCOMPLETE (1 of 2 runs, 1 incomplete; no voltmeter)
//   benchrun: unit SN-1: ABORTED (1 of 2 runs, 1 aborted; signal 15)
std::string verdict_line(const PlanOutcome& outcome);
