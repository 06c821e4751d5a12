// Copying runs into a store, each once, by its run id: those of a SQLite store (the
// fallback a run was kept in when its own store could not be written), of a JSON run
// file (results/store/run_file.h) or of a folder of them (every *.json in it; a file
// that is not a whole run stops the import before anything is written).
#pragma once

#include <string>

#include "results/store/results_store.h"

// Into the store at `location` (a SQLite file is made when missing).
StoreStatus import_runs(const std::string& file, const StoreLocation& location);
