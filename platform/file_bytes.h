// A file's whole contents, to be read in place. Where the system can, a regular file is
// mapped read-only: its pages come in as they are touched and nothing is copied. Anything
// else (a pipe, a device; every file on Windows) is read into memory. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatFileBytes;

// The contents of the file at `path`; nullptr when it does not open or read (a folder).
// `copied`: read into memory even where the file could be mapped, for a file that is
// to be emptied or rewritten while its bytes are in use (a mapping would lose them).
PlatFileBytes* plat_file_bytes_open(const char* path, bool copied);
// The contents stay where they are until the file's bytes are closed; an empty file has
// size 0 and may have no data.
const std::uint8_t* plat_file_bytes_data(const PlatFileBytes* file);
std::size_t plat_file_bytes_size(const PlatFileBytes* file);
// nullptr is ignored.
void plat_file_bytes_close(PlatFileBytes* file);

// Whether `a` and `b` name one existing file (by another name or link too).
bool plat_same_file(const char* a, const char* b);
