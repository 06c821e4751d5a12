#include <unistd.h>

#include <cstdio>

#include "platform/stdout_batch.h"

namespace {

// Lives as long as the process: the stream keeps using it after the batch ends.
char batch_buffer[1 << 16];

}  // namespace

void plat_stdout_batch_begin() {
  std::fflush(stdout);
  std::setvbuf(stdout, batch_buffer, _IOFBF, sizeof batch_buffer);
}

void plat_stdout_batch_flush() { std::fflush(stdout); }

void plat_stdout_batch_end() {
  std::fflush(stdout);
  // A terminal shows each line as it is printed again, so that prompts appear.
  std::setvbuf(stdout, batch_buffer, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, sizeof batch_buffer);
}
