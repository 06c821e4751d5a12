/*
 * Both answers rest on one console lookup: whether standard error is a terminal is settled once,
 * while its width is read anew at each call.
 */
#include <windows.h>

#include "platform/stderr_terminal.h"
#include "platform/terminal_conventions.h"

namespace {

constexpr int DEFAULT_COLUMNS = 80;

HANDLE stderr_console() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails on a file or pipe, so redirected output counts as no console.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

}  // namespace

bool plat_stderr_is_terminal() {
  static const bool terminal = [] {
    return stderr_console() != nullptr && plat_environment_allows_sequences();
  }();
  return terminal;
}

int plat_stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = stderr_console();
  if (console != nullptr && GetConsoleScreenBufferInfo(console, &info) && info.dwSize.X > 0) return info.dwSize.X;
  return DEFAULT_COLUMNS;
}
