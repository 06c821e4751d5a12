#include "results/store/recording.h"

#include <cstdio>
#include <utility>

#include "platform/stop_signals.h"
#include "results/recorder.h"
#include "results/store/results_store.h"
#include "results/store/run_writer.h"

namespace {

// Keeps the run in the local store, marked for the next sync.
void spool_run(const RunRecord& run, const std::string& reason) {
  std::string error;
  std::unique_ptr<ResultsStore> local = open_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  if (local != nullptr && local->write_run(run, true) == StoreStatus::ok) {
    std::fprintf(stderr, "results: server not reached (%s); run %s kept in %s until a sync\n", reason.c_str(),
                 run.id.c_str(), DEFAULT_RESULTS_PATH);
    return;
  }
  std::fprintf(stderr, "results: run %s not recorded: %s\n", run.id.c_str(),
               local != nullptr ? local->error().c_str() : error.c_str());
}

void write_run(const RunRecord& run) {
  StoreLocation location = results_location();
  if (location.kind == StoreKind::off) return;
  StoreStatus status = StoreStatus::ok;
  std::string error;
  std::unique_ptr<ResultsStore> store = open_store(location, &status, &error);
  if (store != nullptr) {
    status = store->write_run(run, false);
    if (status != StoreStatus::ok) error = store->error();
  }
  if (status == StoreStatus::ok) return;
  if (location.kind == StoreKind::postgres) {
    spool_run(run, error);
  } else {
    std::fprintf(stderr, "results: run %s not recorded: %s\n", run.id.c_str(), error.c_str());
  }
}

// On the writer thread; the stop signals were held for the run until it is stored.
void store_run(const RunRecord& run) {
  write_run(run);
  plat_stop_signals_release();
}

// The run goes to the writer thread; the store is opened, written and closed there. A
// stop signal meanwhile waits until the run is in its store.
RecordPlace hand_run(RunRecord&& run) {
  plat_stop_signals_hold();
  run_writer_hand(store_run, std::move(run));
  return RecordPlace::store;
}

}  // namespace

void attach_results_store() {
  if (results_location().kind != StoreKind::off) results_attach_sink(hand_run);
}

void results_store_drain() { run_writer_drain(); }

void results_store_finish() { run_writer_stop(); }
