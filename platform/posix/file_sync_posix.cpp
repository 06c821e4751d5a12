/*
 * Flushes first, because fsync cannot see bytes still in the stream's buffer.
 */
#include <unistd.h>

#include "platform/file_sync.h"

bool plat_sync_file(std::FILE* stream) { return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0; }
