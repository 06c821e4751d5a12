/*
 * Standard error's terminal check is made once and kept, while its width is asked for on each
 * call, so a resized window is noticed.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/stderr_terminal.h"
#include "platform/terminal_conventions.h"

namespace {

constexpr int DEFAULT_COLUMNS = 80;

}  // namespace

bool plat_stderr_is_terminal() {
  static const bool terminal = [] {
    return isatty(STDERR_FILENO) != 0 && plat_environment_allows_sequences();
  }();
  return terminal;
}

int plat_stderr_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_COLUMNS;
}
