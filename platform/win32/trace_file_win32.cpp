/*
 * Opens, empties, appends to and closes a trace file through the C runtime's descriptor calls,
 * handed out as one constant table; the calls that can fail return 0 or an errno value.
 */
#include "platform/trace_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

int open_trace(const char* path, int* fd, bool* holds_data) {
  *fd = _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (*fd < 0) return errno;
  // A failed status query, a pipe or device, and an empty file all count as holding no data.
  struct _stat64 status {};
  *holds_data = _fstat64(*fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG && status.st_size > 0;
  return 0;
}

int empty_trace(const char* path) {
  // Without _O_CREAT a missing file is an error and is not created.
  int fd = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return errno;
  return _close(fd) == 0 ? 0 : errno;
}

// A file on Windows: its writes do not wait for a reader, so there is no stall to bound.
int write_trace(int fd, const void* data, std::size_t size, int /*stall_ms*/) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // _write reports its count as an int, so a chunk stops at 1 GiB, which fits.
    unsigned chunk = size > 1u << 30 ? 1u << 30 : static_cast<unsigned>(size);
    int written = _write(fd, next, chunk);
    // Zero bytes written becomes EIO, as looping on it might never end.
    if (written <= 0) return written < 0 ? errno : EIO;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

void close_trace(int fd) { _close(fd); }

constexpr TraceFileCalls CALLS = {
    .open = open_trace,
    .empty = empty_trace,
    .write = write_trace,
    .close = close_trace,
};

}  // namespace

const TraceFileCalls& plat_trace_file_calls() { return CALLS; }
