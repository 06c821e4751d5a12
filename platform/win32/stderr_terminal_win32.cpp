#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/stderr_terminal.h"

namespace {

constexpr int DEFAULT_COLUMNS = 80;

HANDLE stderr_console() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool plat_stderr_is_terminal() {
  static const bool terminal = [] {
    const char* term = std::getenv("TERM");
    return stderr_console() != nullptr && !set_and_not_empty("NO_COLOR") &&
           !(term != nullptr && std::strcmp(term, "dumb") == 0);
  }();
  return terminal;
}

int plat_stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = stderr_console();
  if (console != nullptr && GetConsoleScreenBufferInfo(console, &info) && info.dwSize.X > 0) return info.dwSize.X;
  return DEFAULT_COLUMNS;
}
