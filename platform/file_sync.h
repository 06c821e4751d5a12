// Making a written file's bytes durable before it is given its final name.
#pragma once

#include <cstdio>

// Flushes `stream` and asks the system to put its data on the disk: false when either fails.
bool plat_sync_file(std::FILE* stream);
