/*
 * Reduces the verdicts of a plan's runs to a single one, then expresses it twice, as an exit
 * status and as a line of text. Both go through overall_verdict, so status and line agree for the
 * same PlanOutcome. Nothing here keeps state.
 */
#include "benchrun/outcome.h"

#include <algorithm>
#include <cctype>

namespace {

// Relies on the numeric order of RunVerdict: a worse verdict must have the higher value.
bool worse(RunVerdict a, RunVerdict b) { return static_cast<int>(a) > static_cast<int>(b); }

}  // namespace

RunVerdict overall_verdict(const PlanOutcome& outcome) {
  // A stop at the first failing group is exempt and ends as fail through its own verdict;
  // otherwise one pass out of two planned runs starts from incomplete.
  bool short_of_plan = static_cast<int>(outcome.verdicts.size()) < outcome.planned && !outcome.stopped_at_failure;
  RunVerdict worst = short_of_plan ? RunVerdict::incomplete : RunVerdict::pass;
  for (RunVerdict each : outcome.verdicts) worst = worse(each, worst) ? each : worst;
  // A signal outranks the list, even when every finished run passed or none finished.
  if (outcome.stop_signal != 0) worst = RunVerdict::aborted;
  return worst;
}

int exit_status(const PlanOutcome& outcome) {
  switch (overall_verdict(outcome)) {
    case RunVerdict::pass:
      return EXIT_PASSED;
    case RunVerdict::fail:
      return EXIT_FAILED;
    case RunVerdict::incomplete:
      return EXIT_INCOMPLETE;
    case RunVerdict::aborted:
      // Signal 15 gives 143; an aborted verdict without a signal has no number to add.
      return outcome.stop_signal != 0 ? 128 + outcome.stop_signal : EXIT_INCOMPLETE;
  }
  return EXIT_INCOMPLETE;
}

std::string verdict_line(const PlanOutcome& outcome) {
  std::string verdict = run_verdict_text(overall_verdict(outcome));
  std::transform(verdict.begin(), verdict.end(), verdict.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  int ran = static_cast<int>(outcome.verdicts.size());
  std::string detail = std::to_string(ran);
  if (ran != outcome.planned) detail += " of " + std::to_string(outcome.planned);
  detail += outcome.planned == 1 ? " run" : " runs";
  for (RunVerdict kind : {RunVerdict::fail, RunVerdict::incomplete, RunVerdict::aborted}) {
    auto count = std::count(outcome.verdicts.begin(), outcome.verdicts.end(), kind);
    const char* word = kind == RunVerdict::fail ? "failed" : run_verdict_text(kind);
    if (count > 0) detail += ", " + std::to_string(count) + " " + word;
  }
  if (outcome.stop_signal != 0) {
    detail += "; signal " + std::to_string(outcome.stop_signal);
  } else if (!outcome.stopped_by.empty()) {
    detail += "; " + outcome.stopped_by;
  }
  return "benchrun: unit " + outcome.unit + ": " + verdict + " (" + detail + ")";
}
