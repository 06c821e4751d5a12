// Collecting standard output into one write per screen refresh (see stdout_batch.h).
#include <windows.h>

#include <cstdio>

#include "platform/stdout_batch.h"

namespace {

// Lives as long as the process: the stream keeps using it after the batch ends.
char batch_buffer[1 << 16];

// A disk file has no one watching each refresh as it is drawn: its output goes out when
// the buffer is full or a tenth of a second has passed (see the POSIX side).
constexpr ULONGLONG FILE_FLUSH_INTERVAL_MS = 100;
bool to_disk_file = false;
ULONGLONG last_flush = 0;

bool is_console() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace

void plat_stdout_batch_begin() {
  std::fflush(stdout);
  std::setvbuf(stdout, batch_buffer, _IOFBF, sizeof batch_buffer);
  to_disk_file = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK;
  last_flush = GetTickCount64();
}

void plat_stdout_batch_flush() {
  if (to_disk_file) {
    ULONGLONG now = GetTickCount64();
    if (now - last_flush < FILE_FLUSH_INTERVAL_MS) return;
    last_flush = now;
  }
  std::fflush(stdout);
}

// The C runtime has no line buffering: on a console every print goes out as it is made,
// so that prompts appear.
void plat_stdout_batch_end() {
  std::fflush(stdout);
  to_disk_file = false;
  if (is_console()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, batch_buffer, _IOFBF, sizeof batch_buffer);
  }
}
