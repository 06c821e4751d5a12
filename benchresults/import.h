// Copying the runs of a SQLite store (the fallback a run was kept in when its own store
// could not be written) into a store: each once, by its run id.
#pragma once

#include <string>

#include "results/store/results_store.h"

// Into the store at `location` (a SQLite file is made when missing).
StoreStatus import_runs(const std::string& file, const StoreLocation& location);
