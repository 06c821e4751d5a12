#include "benchresults/sync.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "results/store/results_store.h"

StoreStatus sync_spooled_runs(const std::string& server) {
  StoreLocation location = results_location();
  if (!server.empty()) location = {StoreKind::postgres, server};
  if (location.kind != StoreKind::postgres) {
    std::fprintf(stderr, "benchresults: sync needs a postgresql:// server (BENCHSOURCE_RESULTS or --store)\n");
    return StoreStatus::failed;
  }
  // No local store: no run was ever kept here, so there is nothing to move (and a
  // station's regular sync is not a failure).
  std::error_code ignored;
  if (!std::filesystem::exists(DEFAULT_RESULTS_PATH, ignored)) {
    std::printf("moved 0 runs to the server\n");
    return StoreStatus::ok;
  }
  std::string error;
  std::unique_ptr<ResultsStore> local = open_existing_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  StoreStatus status = StoreStatus::ok;
  std::unique_ptr<ResultsStore> remote = local != nullptr ? open_store(location, &status, &error) : nullptr;
  if (remote == nullptr) {
    std::fprintf(stderr, "benchresults: %s\n", error.c_str());
    return StoreStatus::failed;
  }
  std::vector<std::string> ids;
  if (local->spooled_runs(&ids) != StoreStatus::ok) {
    std::fprintf(stderr, "benchresults: %s\n", local->error().c_str());
    return StoreStatus::failed;
  }
  int moved = 0;
  for (const std::string& id : ids) {
    RunRecord run;
    // On the server first, then gone here: a sync cut short between the two writes the
    // run again next time, which the server takes as already there.
    if (local->load_run(id, &run) != StoreStatus::ok || remote->write_run(run, false) != StoreStatus::ok) {
      std::fprintf(stderr, "benchresults: run %s not moved: %s\n", id.c_str(), remote->error().c_str());
      return StoreStatus::failed;
    }
    if (local->delete_run(id) != StoreStatus::ok) {
      std::fprintf(stderr, "benchresults: run %s moved but kept here: %s\n", id.c_str(), local->error().c_str());
      return StoreStatus::failed;
    }
    ++moved;
  }
  std::printf("moved %d run%s to the server\n", moved, moved == 1 ? "" : "s");
  return StoreStatus::ok;
}
