#include "platform/trace_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Non-blocking, so that a FIFO without a reader fails with ENXIO instead of waiting for
// one, and a full one is waited for with a bound.
int open_trace(const char* path, int* fd, bool* holds_data) {
  *fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (*fd < 0) return errno;
  struct stat status {};
  *holds_data = fstat(*fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
  return 0;
}

int empty_trace(const char* path) {
  int fd = open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  return close(fd) == 0 ? 0 : errno;
}

// One write with SIGPIPE held back, so that a reader that went away is EPIPE here and
// not the end of the process; the signal the write raised is taken back.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  ssize_t written = write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec now = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
}

int write_trace(int fd, const void* data, std::size_t size, int stall_ms) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write_without_sigpipe(fd, next, size);
    if (written > 0) {
      next += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Full: wait for the reader to take some of it (a reader gone shows as POLLERR, and
    // the next write says EPIPE).
    pollfd room = {fd, POLLOUT, 0};
    int ready = poll(&room, 1, stall_ms);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0 && errno != EINTR) return errno;
  }
  return 0;
}

void close_trace(int fd) { close(fd); }

constexpr TraceFileCalls CALLS = {
    .open = open_trace,
    .empty = empty_trace,
    .write = write_trace,
    .close = close_trace,
};

}  // namespace

const TraceFileCalls& plat_trace_file_calls() { return CALLS; }
