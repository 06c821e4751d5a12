// benchresults: the recorded runs of the results store, listed, shown, exported and
// followed over time (the store opened for reading only), spooled runs moved to the
// server, and the runs of a fallback store imported.
// Exit status: 0 when the runs shown or exported passed, 1 when any did not, 2 on a
// usage or store error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "benchresults/export_formats.h"
#include "benchresults/exports.h"
#include "benchresults/figures.h"
#include "benchresults/import.h"
#include "benchresults/listing.h"
#include "benchresults/sync.h"
#include "results/store/results_store.h"

namespace {

constexpr int EXIT_PASSED = 0;
constexpr int EXIT_NOT_PASSED = 1;
constexpr int EXIT_ERROR = 2;

struct Options {
  std::string store;  // overrides the setting
  RunFilter filter;
  std::string run;
  std::string format = export_formats().front().name;
  std::string output;
  std::string name;
  std::string unit;
  std::string file;  // of import
};

// A time bound of `list`, made the form the store holds (2026-01-31T12:00:00.000Z) so
// that comparing the texts compares the times: a shorter form such as 12:00Z would sort
// after every run of that minute.
std::string normalise_time(std::string& text) {
  static constexpr std::string_view FULL = "dddd-dd-ddTdd:dd:dd.dddZ";
  std::size_t size = text.size();
  bool date_only = size == 10;
  bool shaped = date_only || size == 17 || size == 20 || size == 24;
  for (std::size_t i = 0; shaped && i < size; ++i) {
    char want = !date_only && i + 1 == size ? 'Z' : FULL[i];
    shaped = want == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == want;
  }
  auto number = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  bool valid = shaped && number(5) >= 1 && number(5) <= 12 && number(8) >= 1 && number(8) <= 31 &&
               (date_only || (number(11) < 24 && number(14) < 60 && (size < 20 || number(17) < 60)));
  if (!valid) return text + " is not a UTC time: use YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z";
  std::string body = date_only ? text + "T" : text.substr(0, size - 1);  // without the Z
  text = body + std::string(std::string_view("T00:00:00.000").substr(body.size() - 10)) + "Z";
  return "";
}

// The store --store names, else the setting's (the default file when recording is off).
StoreLocation chosen_location(const Options& options) {
  StoreLocation location = results_location();
  if (!options.store.empty()) {
    bool url = options.store.rfind("postgresql://", 0) == 0 || options.store.rfind("postgres://", 0) == 0;
    location = {url ? StoreKind::postgres : StoreKind::sqlite, options.store};
  }
  if (location.kind == StoreKind::off) location = {StoreKind::sqlite, DEFAULT_RESULTS_PATH};
  return location;
}

std::unique_ptr<ResultsStore> open_chosen_store(const Options& options) {
  StoreStatus status = StoreStatus::ok;
  std::string error;
  std::unique_ptr<ResultsStore> store = open_existing_store(chosen_location(options), &status, &error);
  if (store == nullptr) std::fprintf(stderr, "benchsource: benchresults: %s\n", error.c_str());
  return store;
}

int list_command(ResultsStore& store, const Options& options) {
  // Each run is printed as the store reads it; the heading waits for the first (or the
  // end), so that a store that fails at once prints only its message.
  bool all_passed = true;
  bool headed = false;
  auto heading = [&] {
    if (headed) return;
    headed = true;
    std::printf("%-24s %-36s %-11s %3s %-12s %4s %-16s %-10s %s\n", "started", "run", "kind", "sel", "unit", "inst",
                "station", "verdict", "lines");
  };
  StoreStatus status = store.list_runs(options.filter, [&](const RunSummary& summary) {
    heading();
    std::fputs(list_row(summary).c_str(), stdout);
    all_passed = all_passed && run_passed(summary.run);
  });
  if (status != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: %s\n", store.error().c_str());
    return EXIT_ERROR;
  }
  heading();
  return all_passed ? EXIT_PASSED : EXIT_NOT_PASSED;
}

// Loads the run named on the command line; EXIT_ERROR (with a message) when it cannot.
int load_named_run(ResultsStore& store, const std::string& id, RunRecord* run) {
  StoreStatus status = store.load_run(id, run);
  if (status == StoreStatus::ok) return EXIT_PASSED;
  if (status == StoreStatus::not_found) {
    std::fprintf(stderr, "benchsource: benchresults: no single run %s\n", id.c_str());
  } else {
    std::fprintf(stderr, "benchsource: benchresults: %s\n", store.error().c_str());
  }
  return EXIT_ERROR;
}

int show_command(ResultsStore& store, const Options& options) {
  RunRecord run;
  if (int status = load_named_run(store, options.run, &run); status != EXIT_PASSED) return status;
  std::fputs(format_show(run).c_str(), stdout);
  return run_passed(run) ? EXIT_PASSED : EXIT_NOT_PASSED;
}

int export_command(ResultsStore& store, const Options& options) {
  RunRecord run;
  if (int status = load_named_run(store, options.run, &run); status != EXIT_PASSED) return status;
  std::string text = find_export_format(options.format)->format(run);  // the command line took only known names
  if (options.output.empty() || options.output == "-") {
    std::fputs(text.c_str(), stdout);
  } else {
    std::ofstream file(options.output, std::ios::binary);
    file << text;
    if (!file.flush()) {
      std::fprintf(stderr, "benchsource: benchresults: cannot write %s\n", options.output.c_str());
      return EXIT_ERROR;
    }
  }
  return run_passed(run) ? EXIT_PASSED : EXIT_NOT_PASSED;
}

int trend_command(ResultsStore& store, const Options& options) {
  // Each point is printed as the store reads it, under a heading that only a first point brings.
  bool all_passed = true;
  bool any = false;
  StoreStatus status = store.trend(options.name, options.unit, [&](const TrendPoint& point) {
    if (!any) {
      std::printf("%-24s %-36s %-12s %3s %24s %13s %13s %s\n", "started", "run", "unit", "nth", "value", "low", "high",
                  "");
    }
    any = true;
    std::fputs(trend_row(point).c_str(), stdout);
    all_passed = all_passed && point.line.passed;
  });
  if (status != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: %s\n", store.error().c_str());
    return EXIT_ERROR;
  }
  if (!any) {
    std::fprintf(stderr, "benchsource: benchresults: no run%s%s has a result line %s\n", options.unit.empty() ? "" : " of unit ",
                 options.unit.c_str(), options.name.c_str());
    return EXIT_ERROR;
  }
  return all_passed ? EXIT_PASSED : EXIT_NOT_PASSED;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The recorded functional runs of the bench source: list, show, export, trend, sync, import, and the "
               "figures of a line over a period."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("benchresults ") + BENCHSOURCE_VERSION, "print the version and exit");
  Options options;
  app.add_option("--store", options.store, "SQLite file or postgresql:// URL (default: BENCHSOURCE_RESULTS)");

  CLI::App* list = app.add_subcommand("list", "list the recorded runs");
  list->add_option("--unit", options.filter.unit, "unit serial");
  list->add_option("--instrument", options.filter.instrument, "instrument ID");
  list->add_option("--station", options.filter.station, "station name");
  list->add_option("--kind", options.filter.kind, "basic, output, warmup or calibration")
      ->check(CLI::IsMember({"basic", "output", "warmup", "calibration"}));
  list->add_option("--verdict", options.filter.verdict, "pass, fail, incomplete or aborted")
      ->check(CLI::IsMember({"pass", "fail", "incomplete", "aborted"}));
  CLI::Validator utc_time(normalise_time, "YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z", "UTC time");
  list->add_option("--since", options.filter.since, "started at or after (UTC, e.g. 2026-01-31T00:00Z)")
      ->transform(utc_time);
  list->add_option("--until", options.filter.until, "started before (UTC)")->transform(utc_time);

  CLI::App* show = app.add_subcommand("show", "the result lines of a run, then at full precision");
  show->add_option("RUN", options.run, "run id (or a unique leading part)")->required();

  CLI::App* exporting = app.add_subcommand("export", "a run as JSON, JUnit XML or CSV");
  exporting->add_option("RUN", options.run, "run id (or a unique leading part)")->required();
  std::vector<std::string> format_names;
  for (const ExportFormat& format : export_formats()) format_names.emplace_back(format.name);
  exporting->add_option("--format", options.format, export_format_names())->check(CLI::IsMember(format_names));
  exporting->add_option("-o,--output", options.output, "file to write (default: standard output)");

  CLI::App* trend = app.add_subcommand("trend", "one result line over the runs");
  trend->add_option("NAME", options.name, "the result line's name as printed")->required();
  trend->add_option("--unit", options.unit, "unit serial");

  CLI::App* sync = app.add_subcommand("sync", "move the runs kept locally to the server");

  CLI::App* import = app.add_subcommand(
      "import", "copy the runs of a SQLite file (a fallback store), a JSON run file or a folder of them into the store");
  import->add_option("FILE", options.file, "the SQLite file the runs were kept in, a run's .json file or their folder")
      ->required();

  FigureOptions figure_options;
  add_figure_commands(app, figure_options, utc_time);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);
    return status == 0 ? EXIT_PASSED : EXIT_ERROR;
  }

  if (sync->parsed()) return sync_spooled_runs(options.store);  // 0, 1 (some runs kept) or 2
  if (import->parsed()) {
    return import_runs(options.file, chosen_location(options)) == StoreStatus::ok ? EXIT_PASSED : EXIT_ERROR;
  }
  std::unique_ptr<ResultsStore> store = open_chosen_store(options);
  if (store == nullptr) return EXIT_ERROR;
  if (list->parsed()) return list_command(*store, options);
  if (show->parsed()) return show_command(*store, options);
  if (exporting->parsed()) return export_command(*store, options);
  if (figure_command_given(app)) return run_figure_command(app, *store, figure_options);
  return trend_command(*store, options);
}
