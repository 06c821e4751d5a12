// Collecting standard output into one write per screen refresh (see stdout_batch.h).
#include <windows.h>

#include <cstdio>

#include "platform/stdout_batch.h"

namespace {

// Lives as long as the process: the stream keeps using it after the batch ends.
char batch_buffer[1 << 16];

bool is_console() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace

void plat_stdout_batch_begin() {
  std::fflush(stdout);
  std::setvbuf(stdout, batch_buffer, _IOFBF, sizeof batch_buffer);
}

void plat_stdout_batch_flush() { std::fflush(stdout); }

// The C runtime has no line buffering: on a console every print goes out as it is made,
// so that prompts appear.
void plat_stdout_batch_end() {
  std::fflush(stdout);
  if (is_console()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, batch_buffer, _IOFBF, sizeof batch_buffer);
  }
}
