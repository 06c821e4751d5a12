// benchrun: a unit's tests run unattended. The plan's items run in order as the
// diagnostics program's own commands, on the same session the diagnostics make, and the
// runs' verdicts (taken from the run events) become one verdict line and the exit status.
//
// Exit status: 0 every run passed; 1 a run failed; 3 a run could not do its work (a run
// incomplete, no instrument, no voltmeter; over 1); 2 a usage error; 128 + the signal
// when SIGINT or SIGTERM stopped a run (the run session's stop handler).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "benchrun/outcome.h"
#include "benchrun/plan.h"
#include "benchrun/plan_file.h"
#include "console/console.h"
#include "diag/diag_session.h"
#include "dmm/dmm.h"
#include "dmm/meter_asset.h"
#include "events/run_events.h"
#include "events/run_identity.h"
#include "functional/functional_tests.h"
#include "functional/limit_file.h"
#include "platform/digest.h"
#include "link/usb_link.h"
#include "platform/board_search.h"
#include "platform/environment.h"
#include "platform/settings.h"
#include "source/bench_source.h"
#include "source/service_commands.h"
#include "tool/run_session.h"

namespace {

constexpr const char* SIMULATOR_HINT =
    "benchsource: benchrun: to try it without a bench, run it under the simulator: benchsim -- benchrun -b 0 --unit X --plan basic";

struct Options {
  int instrument = 0;
  std::string unit;
  std::string operator_name;
  std::string plan_text;
  std::string events;
  bool print_limits = false;
  std::vector<PlanItem> plan;
  bool plan_from_file = false;
  PlanFile plan_file;
};

PlanOutcome outcome;

// The verdicts of the runs as they end, from the run events.
std::vector<RunVerdict> ended_runs;

void take_run_end(RunEvent& event, const RunFacts&) {
  if (event.kind == RunEventKind::run_end) ended_runs.push_back(event.end.verdict);
}

const RunListener VERDICT_LISTENER = {"benchrun", take_run_end};

void print_verdict_line() {
  std::printf("%s\n", verdict_line(outcome).c_str());
  std::fflush(stdout);
}

// The stop handler's last words, once the run under way is recorded as aborted.
void say_stopped(int signal_number) {
  outcome.verdicts.push_back(RunVerdict::aborted);
  outcome.stop_signal = signal_number;
  print_verdict_line();
}

// Parses the command line into `options`: nothing to go on, or the status to exit with
// at once (0 after --help or --version, 2 on a usage error, CLI11 having said it).
std::optional<int> parse_command_line(int argc, char** argv, Options* options) {
  CLI::App app{"Runs a unit's tests on the bench source unattended, as the diagnostics program's commands, and "
               "says the verdict in one line and in the exit status: 0 passed, 1 failed, 3 incomplete (a run that "
               "could not do its work, no instrument, no voltmeter), 2 a usage error, 130 or 143 stopped."};
  app.name("benchrun");
  app.set_version_flag("--version", std::string("benchrun ") + software_version(), "print the version and exit");
  // -b, --unit and --plan are needed unless only the limits are asked for.
  CLI::Option* instrument = app.add_option("-b", options->instrument, "the instrument's ID, 0 to 15 (needed)")
      ->type_name("ID")
      ->check(CLI::Range(0, 15).description(""));
  CLI::Option* unit = app.add_option("--unit", options->unit, "the unit's serial, recorded with each run (sets BENCHSOURCE_UNIT; needed)")
      ->type_name("SERIAL")
      ->check([](const std::string& text) { return text.empty() ? std::string("the unit is empty") : std::string(); });
  app.add_option("--operator", options->operator_name,
                 "the operator, recorded with each run (sets BENCHSOURCE_OPERATOR; default: the login name)")
      ->type_name("NAME");
  CLI::Option* plan = app.add_option("--plan", options->plan_text,
                 "the tests in order, separated by commas: basic; output:RANGE (0 the offset voltage only, 1 to 9 "
                 "one range, 10 every range); warmup:CYCLES:SECONDS; or a plan file (TOML, a value with a '.' or "
                 "a '/') that names its steps, its limit set and whether to stop at the first failing group (needed)")
      ->type_name("ITEMS|FILE");
  app.add_flag("--print-limits", options->print_limits,
               "print the limit set that judges the runs (the built-in one, changed by BENCHSOURCE_LIMITS) as TOML "
               "and exit");
  app.add_option("--events", options->events,
                 "write the run events as JSON Lines to PATH (appended) or to the descriptor N (sets "
                 "BENCHSOURCE_EVENTS)")
      ->type_name("PATH|fd:N");
  app.footer("Example: benchrun -b 0 --unit SN-1 --plan basic,output:10\n"
             "Without a bench: benchsim -- benchrun -b 0 --unit X --plan basic");
  try {
    app.parse(argc, argv);
    options->plan_from_file = names_plan_file(options->plan_text);
    if (options->print_limits) return std::nullopt;
    for (const CLI::Option* needed : {instrument, unit, plan}) {
      if (needed->count() == 0) throw CLI::RequiredError(needed->get_name());
    }
    std::string error;
    if (!options->plan_from_file && !parse_plan(options->plan_text, &options->plan, &error)) {
      throw CLI::ValidationError("--plan", error);
    }
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_PASSED : EXIT_USAGE;
  }
  return std::nullopt;
}

// The settings the command line gives, for the run session and the runs to read.
bool set_settings(const Options& options) {
  bool set = plat_setenv(UNIT_VARIABLE, options.unit.c_str());
  if (!options.operator_name.empty()) set = plat_setenv(OPERATOR_VARIABLE, options.operator_name.c_str()) && set;
  if (!options.events.empty()) set = plat_setenv(EVENTS_VARIABLE, options.events.c_str()) && set;
  if (!set) std::fprintf(stderr, "benchsource: benchrun: the settings could not be set in the environment\n");
  return set;
}

void hint_no_instrument(int id) {
  std::fprintf(stderr, "benchsource: benchrun: no instrument with ID %d among the %d board%s found: searched %s\n", id,
               static_cast<int>(device_count), device_count == 1 ? "" : "s", plat_board_search_text().c_str());
  std::fprintf(stderr, "%s\n", SIMULATOR_HINT);
}

void hint_no_meter() {
  std::fprintf(stderr, "benchsource: benchrun: no voltmeter answered: searched %s; the rest of the plan is not run\n",
               dmm_location().c_str());
  std::fprintf(stderr, "%s\n", SIMULATOR_HINT);
}

// The verdict of the item that just ran: its run's, or incomplete when it ran none.
RunVerdict item_verdict(std::size_t ended_before) {
  if (ended_runs.size() == ended_before) return RunVerdict::incomplete;
  RunVerdict worst = RunVerdict::pass;
  for (std::size_t i = ended_before; i < ended_runs.size(); ++i) {
    if (static_cast<int>(ended_runs[i]) > static_cast<int>(worst)) worst = ended_runs[i];
  }
  return worst;
}

// The plan on the instrument that run_plan opened.
void run_items(const Options& options) {
  start_diagnostics_session();
  DiagState state;
  for (const PlanItem& item : options.plan) {
    std::size_t ended_before = ended_runs.size();
    run_diagnostics_command(state, item.word.c_str());
    outcome.verdicts.push_back(item_verdict(ended_before));
    if (stop_at_failing_group && outcome.verdicts.back() == RunVerdict::fail &&
        outcome.verdicts.size() < options.plan.size()) {
      outcome.stopped_at_failure = true;
      outcome.stopped_by = "stopped at the first failing group";
      return;
    }
    if (dmm_initialised == 0) {  // nothing can be measured: the later items would only try again
      hint_no_meter();
      outcome.stopped_by = "no voltmeter";
      return;
    }
  }
}

void run_plan(const Options& options) {
  if (bench_src_init(options.instrument) != 0) {
    hint_no_instrument(options.instrument);
    outcome.stopped_by = "no instrument";
    return;
  }
  events_bench_instrument(options.instrument);
  run_items(options);
  dmm_offline();  // as the diagnostics' quit
  bench_src_close();
}

}  // namespace

// The plan file's steps and settings taken; false when it is refused, having said why.
bool take_plan_file(Options* options) {
  std::string error;
  if (!read_plan_file(options->plan_text, &options->plan_file, &error)) {
    std::fprintf(stderr, "benchsource: benchrun: plan %s: %s; nothing was run\n", options->plan_text.c_str(),
                 error.c_str());
    return false;
  }
  options->plan = options->plan_file.items;
  stop_at_failing_group = options->plan_file.stop_at_first_failing_group;
  // The plan's limit set judges its runs, whatever the setting says.
  if (!options->plan_file.limits.empty() && !plat_setenv(LIMITS_VARIABLE, options->plan_file.limits.c_str())) {
    std::fprintf(stderr, "benchsource: benchrun: the settings could not be set in the environment\n");
    return false;
  }
  return true;
}

// The limit set BENCHSOURCE_LIMITS names in use, and the meter's asset record taken;
// false when either is refused, having said why.
bool take_limit_set_and_meter() {
  std::string error;
  if (use_limit_set_setting(&error) && use_meter_asset_setting(&error)) return true;
  std::fprintf(stderr, "benchsource: benchrun: %s; nothing was run\n", error.c_str());
  return false;
}

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parse_command_line(argc, argv, &options)) return *status;
  if (options.plan_from_file && !take_plan_file(&options)) return EXIT_USAGE;
  if (!take_limit_set_and_meter()) return EXIT_USAGE;
  if (options.print_limits) {
    std::fputs(limit_set_toml(active_limit_set()).c_str(), stdout);
    return EXIT_PASSED;
  }
  if (options.plan_from_file) {
    std::string canonical = plan_canonical(options.plan_file, events_limit_set_sha256());
    events_plan(options.plan_file.name.c_str(), plat_sha256_hex(canonical).c_str());
  }
  if (!set_settings(options)) return EXIT_INCOMPLETE;
  outcome.unit = options.unit;
  outcome.planned = static_cast<int>(options.plan.size());

  run_session_start("benchrun");
  events_listen(&VERDICT_LISTENER);
  run_session_on_stop(say_stopped);
  save_console_attributes();
  set_text_colour(COLOUR_NORMAL);
  external_cal_available = true;  // as in benchtool's diagnostics

  run_plan(options);
  print_verdict_line();
  restore_console_attributes();
  std::fflush(stdout);
  run_session_finish();  // every run on disk before the process ends
  return exit_status(outcome);
}
