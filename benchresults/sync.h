// Moving the runs that were kept in the local store, while the server could not be
// reached, to the server: each once, by its run id.
#pragma once

#include <string>

#include "results/store/results_store.h"

// `server` overrides the setting; it must name a postgresql:// URL.
StoreStatus sync_spooled_runs(const std::string& server);
