#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/stdout_batch.h"

namespace {

// Lives as long as the process: the stream keeps using it after the batch ends.
char batch_buffer[1 << 16];

// A regular file has no one watching each refresh as it is drawn: its output goes out
// when the buffer is full or a tenth of a second has passed, the same bytes in fewer
// writes. A terminal or a pipe gets every refresh as it is made.
constexpr auto FILE_FLUSH_INTERVAL = std::chrono::milliseconds(100);
bool to_regular_file = false;
std::chrono::steady_clock::time_point last_flush;

}  // namespace

void plat_stdout_batch_begin() {
  std::fflush(stdout);
  std::setvbuf(stdout, batch_buffer, _IOFBF, sizeof batch_buffer);
  struct stat info {};
  to_regular_file = fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  last_flush = std::chrono::steady_clock::now();
}

void plat_stdout_batch_flush() {
  if (to_regular_file) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_flush < FILE_FLUSH_INTERVAL) return;
    last_flush = now;
  }
  std::fflush(stdout);
}

void plat_stdout_batch_end() {
  std::fflush(stdout);
  to_regular_file = false;
  // A terminal shows each line as it is printed again, so that prompts appear.
  std::setvbuf(stdout, batch_buffer, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, sizeof batch_buffer);
}
