// Attaches the results store to the recorder: every finished run is written where the
// setting says; a server that cannot be reached leaves the run in the local SQLite store
// for a later sync.
#pragma once

void attach_results_store();
