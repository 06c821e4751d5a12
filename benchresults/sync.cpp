#include "benchresults/sync.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "results/store/results_store.h"

namespace {

constexpr int SYNC_MOVED_ALL = 0;
constexpr int SYNC_SOME_KEPT = 1;
constexpr int SYNC_ERROR = 2;

// Why the server did not take a run, for its line on standard error.
std::string reason(StoreStatus status, const std::string& error) {
  if (status == StoreStatus::unreachable) return "server not reached (" + error + ")";
  if (status == StoreStatus::refused) return "the server refused it (" + error + ")";
  return error;
}

enum class Move { moved, moved_by_another, kept, server_gone };

// On the server first, then gone here: a sync cut short between the two writes the run
// again next time, which the server takes as already there. Another sync at the same
// time may move the same run: the one whose delete takes it from here has moved it.
Move move_run(ResultsStore* local, ResultsStore* remote, const std::string& id) {
  RunRecord run;
  StoreStatus status = local->load_run(id, &run);
  if (status == StoreStatus::not_found) return Move::moved_by_another;
  if (status != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: run %s not moved: %s\n", id.c_str(), local->error().c_str());
    return Move::kept;
  }
  status = remote->write_run(run, false);
  if (status != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: run %s not moved: %s\n", id.c_str(), reason(status, remote->error()).c_str());
    return status == StoreStatus::unreachable ? Move::server_gone : Move::kept;
  }
  status = local->delete_run(id);
  if (status == StoreStatus::not_found) return Move::moved_by_another;
  if (status != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: run %s moved but kept here: %s\n", id.c_str(), local->error().c_str());
    return Move::kept;
  }
  return Move::moved;
}

}  // namespace

int sync_spooled_runs(const std::string& server) {
  StoreLocation location = results_location();
  if (!server.empty()) location = {StoreKind::postgres, server};
  if (location.kind != StoreKind::postgres) {
    std::fprintf(stderr, "benchsource: benchresults: sync needs a postgresql:// server (BENCHSOURCE_RESULTS or --store)\n");
    return SYNC_ERROR;
  }
  // No local store: no run was ever kept here, so there is nothing to move (and a
  // station's regular sync is not a failure).
  std::error_code ignored;
  if (!std::filesystem::exists(DEFAULT_RESULTS_PATH, ignored)) {
    std::printf("moved 0 runs to the server\n");
    return SYNC_MOVED_ALL;
  }
  std::string error;
  std::unique_ptr<ResultsStore> local = open_existing_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  StoreStatus status = StoreStatus::ok;
  std::unique_ptr<ResultsStore> remote = local != nullptr ? open_store(location, &status, &error) : nullptr;
  if (remote == nullptr) {
    std::fprintf(stderr, "benchsource: benchresults: %s\n", error.c_str());
    return SYNC_ERROR;
  }
  std::vector<std::string> ids;
  if (local->spooled_runs(&ids) != StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: benchresults: %s\n", local->error().c_str());
    return SYNC_ERROR;
  }
  // Every run that can move does; a server gone leaves the rest for the next sync.
  int moved = 0;
  bool kept = false;
  for (const std::string& id : ids) {
    Move move = move_run(local.get(), remote.get(), id);
    moved += move == Move::moved ? 1 : 0;
    kept = kept || move == Move::kept || move == Move::server_gone;
    if (move == Move::server_gone) break;
  }
  std::printf("moved %d run%s to the server\n", moved, moved == 1 ? "" : "s");
  return kept ? SYNC_SOME_KEPT : SYNC_MOVED_ALL;
}
