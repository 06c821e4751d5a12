// Moving the runs that were kept in the local store, while the server could not be
// reached or would not take them, to the server: each once, by its run id.
#pragma once

#include <string>

// `server` overrides the setting; it must name a postgresql:// URL. The exit status:
// 0 when every kept run moved, 1 when some stay kept (each told on standard error with
// its reason), 2 when either store could not be opened.
int sync_spooled_runs(const std::string& server);
