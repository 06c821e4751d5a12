// The operating system's side of the capture's file, handed to the trace by the platform
// layer that starts it (platform/trace_file.h): a table, since the trace sits below that
// layer. Descriptors are ints; results are 0 or an errno-style code.
#pragma once

#include <cstddef>

struct TraceFileCalls {
  // Opens `path` for writing at its end, creating a missing file, without waiting for a
  // reader: a FIFO that nobody reads fails at once. `*holds_data` says that it is a
  // regular file with bytes in it, which `empty` is then to remove.
  int (*open)(const char* path, int* fd, bool* holds_data);
  // Empties the regular file `path` through a handle of its own, closed at once.
  int (*empty)(const char* path);
  // Writes all `size` bytes, waiting while a reader takes them; fails (ETIMEDOUT) once
  // one takes nothing for `stall_ms`, and with the system's code when the reader is gone.
  int (*write)(int fd, const void* data, std::size_t size, int stall_ms);
  void (*close)(int fd);
};
