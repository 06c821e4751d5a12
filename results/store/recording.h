// Attaches the results store to the recorder: every finished run is written where the
// setting says; a server that cannot be reached leaves the run in the local SQLite store
// for a later sync. Runs are written on a thread of their own (results/store/run_writer.h):
// the process waits for them before it ends.
#pragma once

void attach_results_store();
// Returns once every finished run is in its store.
void results_store_drain();
// The same, and the writer thread ended: called before main returns.
void results_store_finish();
