// Where there is no results store (the Windows build), each finished run is kept as a
// JSON file of its own (results/store/run_file.h) in the folder BENCHSOURCE_RESULTS
// names (default data/runs beside the CSV files; "off" keeps none), for `benchresults
// import` on a machine with a store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "results/recorder.h"
#include "results/run_record.h"
#include "results/store/line_notify.h"
#include "results/store/recording.h"
#include "results/store/run_file.h"

namespace {

constexpr const char* DEFAULT_RUNS_FOLDER = "data/runs";

const char* runs_folder() {
  const char* value = std::getenv(RESULTS_VARIABLE);
  if (value == nullptr || *value == '\0') return DEFAULT_RUNS_FOLDER;
  return std::strcmp(value, "off") == 0 ? nullptr : value;
}

// The run's end waits until its file is whole under its name, and a stop signal
// meanwhile until then, as a store's commit.
RecordPlace keep_run(RunRecord&& run) {
  const char* folder = runs_folder();
  if (folder == nullptr) return RecordPlace::off;
  plat_stop_signals_hold();
  std::string path;
  std::string error;
  bool kept = write_run_file(folder, run, &path, &error);
  plat_stop_signals_release();
  if (kept) return RecordPlace::store;
  std::fprintf(stderr, "benchsource: run %s not recorded: %s\n", run.id.c_str(), error.c_str());
  return RecordPlace::lost;
}

}  // namespace

void attach_results_store() {
  if (runs_folder() != nullptr) results_attach_sink(keep_run);
}

void results_store_drain() {}
void results_store_finish() {}

// Without a server there is no line of stations to announce the runs to.
void attach_line_announcer() {}
