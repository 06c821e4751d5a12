// Console on a POSIX terminal: the console attributes become ANSI colour sequences and
// cursor moves, written into standard output's own stream so they stay in order with
// the text. When standard output is not a terminal, or NO_COLOR is set to a non-empty
// value, or TERM is dumb, every colour and cursor operation does nothing.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/terminal_conventions.h"

namespace {

constexpr std::uint16_t NORMAL_ATTRIBUTE = 7;

bool terminal_takes_sequences() { return isatty(STDOUT_FILENO) != 0 && plat_environment_allows_sequences(); }

bool colours_enabled() {
  static const bool enabled = terminal_takes_sequences();
  return enabled;
}

// Console attribute bits: 1 blue, 2 green, 4 red, 8 intensity. ANSI numbers the
// colours red 1, green 2, blue 4.
int ansi_colour(std::uint16_t attribute) {
  return ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
}

// A terminal answers within milliseconds; the limit is generous for a loaded machine or
// a remote session. One that stays silent is not asked again.
constexpr int QUERY_TIMEOUT_MS = 1000;
bool terminal_silent = false;

// Asks the terminal where the cursor is (Device Status Report). Returns false when the
// terminal does not answer in time.
bool query_cursor(int* column, int* row) {
  int tty = STDIN_FILENO;
  if (terminal_silent || isatty(tty) == 0) return false;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) return false;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &raw);
  std::fflush(stdout);
  static const char request[] = "\x1b[6n";
  bool ok = write(STDOUT_FILENO, request, sizeof request - 1) == sizeof request - 1;
  char reply[32];
  std::size_t got = 0;
  while (ok && got < sizeof reply - 1) {
    pollfd pfd{tty, POLLIN, 0};
    if (poll(&pfd, 1, QUERY_TIMEOUT_MS) <= 0) {
      ok = false;
      terminal_silent = got == 0;
      break;
    }
    if (read(tty, reply + got, 1) != 1) { ok = false; break; }
    if (reply[got++] == 'R') break;
  }
  tcsetattr(tty, TCSANOW, &saved);
  reply[got] = '\0';
  const char* start = std::strchr(reply, '[');
  return ok && start != nullptr && std::sscanf(start, "[%d;%dR", row, column) == 2;
}

}  // namespace

bool plat_console_is_interactive() { return colours_enabled(); }

bool plat_console_set_attribute(std::uint16_t attribute) {
  if (!colours_enabled()) return false;
  if (attribute == NORMAL_ATTRIBUTE) {
    std::fputs("\x1b[0m", stdout);
  } else {
    std::fprintf(stdout, "\x1b[0;%dm", ((attribute & 8) ? 90 : 30) + ansi_colour(attribute));
  }
  return true;
}

bool plat_console_get_info(PlatConsoleInfo* info) {
  *info = PlatConsoleInfo{};
  info->wAttributes = NORMAL_ATTRIBUTE;
  if (!colours_enabled()) return false;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    info->dwSize = {static_cast<std::int16_t>(size.ws_col), static_cast<std::int16_t>(size.ws_row)};
    info->srWindow = {0, 0, static_cast<std::int16_t>(size.ws_col - 1),
                      static_cast<std::int16_t>(size.ws_row - 1)};
    info->dwMaximumWindowSize = info->dwSize;
  }
  int column = 1;
  int row = 1;
  if (query_cursor(&column, &row)) {
    info->dwCursorPosition = {static_cast<std::int16_t>(column - 1), static_cast<std::int16_t>(row - 1)};
  }
  return true;
}

bool plat_console_set_cursor(PlatCoord position) {
  if (!colours_enabled()) return false;
  std::fprintf(stdout, "\x1b[%d;%dH", position.Y + 1, position.X + 1);
  return true;
}

bool plat_console_erase_below() {
  if (!colours_enabled()) return false;
  std::fputs("\x1b[J", stdout);
  return true;
}

// A terminal's window is its screen: there is nothing to move.
bool plat_console_set_window(const PlatSmallRect&) { return colours_enabled(); }
