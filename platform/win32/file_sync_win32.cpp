/*
 * Forces a stream's buffered output to disk.
 */
#include <io.h>

#include "platform/file_sync.h"

// Flush first: _commit covers only bytes already handed to the descriptor.
bool plat_sync_file(std::FILE* stream) { return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }
