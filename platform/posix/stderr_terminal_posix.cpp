#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/stderr_terminal.h"

namespace {

constexpr int DEFAULT_COLUMNS = 80;

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool plat_stderr_is_terminal() {
  static const bool terminal = [] {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) != 0 && !set_and_not_empty("NO_COLOR") &&
           !(term != nullptr && std::strcmp(term, "dumb") == 0);
  }();
  return terminal;
}

int plat_stderr_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_COLUMNS;
}
