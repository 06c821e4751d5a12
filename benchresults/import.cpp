#include "benchresults/import.h"

#include <cstdio>

StoreStatus import_runs(const std::string& file, const StoreLocation& location) {
  std::string error;
  std::unique_ptr<ResultsStore> source = open_readable_sqlite_store(file, &error);
  StoreStatus status = StoreStatus::ok;
  std::unique_ptr<ResultsStore> target = source != nullptr ? open_store(location, &status, &error) : nullptr;
  if (target == nullptr) {
    std::fprintf(stderr, "benchsource: benchresults: %s\n", error.c_str());
    return StoreStatus::failed;
  }
  std::vector<RunSummary> runs;
  if (source->list_runs({}, &runs) != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: %s: %s\n", file.c_str(), source->error().c_str());
    return StoreStatus::failed;
  }
  for (const RunSummary& summary : runs) {
    RunRecord run;
    // A run the store has already (imported before) is left as it is.
    bool loaded = source->load_run(summary.run.id, &run) == StoreStatus::ok;
    if (!loaded || target->write_run(run, false) != StoreStatus::ok) {
      std::fprintf(stderr, "benchsource: benchresults: run %s not imported: %s\n", summary.run.id.c_str(),
                   (loaded ? target : source)->error().c_str());
      return StoreStatus::failed;
    }
  }
  std::printf("imported %zu run%s from %s\n", runs.size(), runs.size() == 1 ? "" : "s", file.c_str());
  return StoreStatus::ok;
}
