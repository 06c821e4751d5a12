#include "results/store/recording.h"

#include <cstdio>
#include <utility>

#include "platform/stop_signals.h"
#include "results/recorder.h"
#include "results/store/results_store.h"
#include "results/store/run_writer.h"

namespace {

// A run its SQLite store would not take (a corrupt or read-only file, a full disk, a
// lock held too long) is kept in a store of its own, beside it or else in the
// temporary folder, for `benchresults import`.
RecordPlace keep_in_fallback(const RunRecord& run, const std::string& store, const std::string& reason) {
  for (const std::string& path : fallback_store_paths(store, run.id)) {
    std::string ignored;
    std::unique_ptr<ResultsStore> fallback = open_sqlite_store(path, &ignored);
    if (fallback != nullptr && fallback->write_run(run, false) == StoreStatus::ok) {
      std::fprintf(stderr,
                   "benchsource: run %s not recorded (%s); kept in %s (benchresults import %s copies it to a store)\n",
                   run.id.c_str(), reason.c_str(), path.c_str(), path.c_str());
      return RecordPlace::spool;
    }
  }
  std::fprintf(stderr, "benchsource: run %s not recorded: %s\n", run.id.c_str(), reason.c_str());
  return RecordPlace::lost;
}

// Keeps the run in the local store, marked for the next sync; `status` says why the
// server did not take it (unreachable, or it answered with a refusal).
RecordPlace spool_run(const RunRecord& run, StoreStatus status, const std::string& reason) {
  std::string error;
  std::unique_ptr<ResultsStore> local = open_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  if (local != nullptr && local->write_run(run, true) == StoreStatus::ok) {
    std::fprintf(stderr, "benchsource: server %s (%s); run %s kept in %s until a sync\n",
                 status == StoreStatus::unreachable ? "not reached" : "refused the run", reason.c_str(),
                 run.id.c_str(), DEFAULT_RESULTS_PATH);
    return RecordPlace::spool;
  }
  // The local store itself cannot take it: kept beside it as any refused run.
  return keep_in_fallback(run, DEFAULT_RESULTS_PATH, local != nullptr ? local->error() : error);
}

RecordPlace write_run(const RunRecord& run) {
  StoreLocation location = results_location();
  if (location.kind == StoreKind::off) return RecordPlace::off;
  StoreStatus status = StoreStatus::ok;
  std::string error;
  if (location.kind == StoreKind::postgres) {
    status = record_in_postgres_store(location.where, run, &error);
    return status == StoreStatus::ok ? RecordPlace::store : spool_run(run, status, error);
  }
  std::unique_ptr<ResultsStore> store = open_store(location, &status, &error);
  if (store != nullptr) {
    status = store->write_run(run, false);
    if (status != StoreStatus::ok) error = store->error();
    if (status != StoreStatus::ok && location.kind == StoreKind::sqlite) error = location.where + ": " + error;
  }
  if (status == StoreStatus::ok) return RecordPlace::store;
  return keep_in_fallback(run, location.where, error);
}

// Where the last run went; written on the writer thread before it reports the run
// done, read once the writer is drained.
RecordPlace written_place = RecordPlace::off;

// On the writer thread; the stop signals were held for the run until it is stored.
void store_run(const RunRecord& run) {
  written_place = write_run(run);
  plat_stop_signals_release();
}

// The run goes to the writer thread, where the store is opened, written (committed and
// synced) and closed (a PostgreSQL store's connection is kept for the next run), and the run's end waits for it: what the program prints after
// the run (its verdict line) is never told of a run that a kill could still lose. A
// stop signal meanwhile waits until the run is in its store.
RecordPlace hand_run(RunRecord&& run) {
  plat_stop_signals_hold();
  run_writer_hand(store_run, std::move(run));
  run_writer_drain();
  return written_place;
}

}  // namespace

void attach_results_store() {
  // With recording off no sink is attached, so the recorder never starts a run.
  if (results_location().kind != StoreKind::off) results_attach_sink(hand_run);
}

void results_store_drain() { run_writer_drain(); }

void results_store_finish() {
  run_writer_stop();
  close_postgres_recording();
}
