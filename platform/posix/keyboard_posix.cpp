// Keyboard on POSIX. On a terminal a pending key is tested without blocking and read
// without echo; the terminal's mode is put back at exit and on the usual signals. When
// standard input is not a terminal, available data or end of input counts as a key; one
// byte is read ahead there, so that the end of input can be told from data.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/platform.h"

namespace {

termios saved_mode;
volatile std::sig_atomic_t raw_mode_active = 0;

// Asked once: the loopback test polls the keyboard every cycle, and standard input does
// not turn into a terminal in the middle of a run.
bool stdin_is_terminal() {
  static const bool terminal = isatty(STDIN_FILENO) != 0;
  return terminal;
}

void restore_on_signal(int signal_number) {
  plat_keyboard_restore();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void enter_raw_mode() {
  if (raw_mode_active != 0 || !stdin_is_terminal()) return;
  if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
  termios raw = saved_mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  raw_mode_active = 1;
  static bool hooks_installed = false;
  if (!hooks_installed) {
    hooks_installed = true;
    std::atexit(plat_keyboard_restore);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, restore_on_signal);
  }
}

bool input_ready() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;  // POLLIN, POLLHUP or an error all count
}

// Standard input that is not a terminal: the byte read ahead (-1: none), and whether
// its end has been reached.
int key_ahead = -1;
bool input_ended = false;

// True when a key is there to be read, or the input that is not a terminal has ended.
bool look_at_input() {
  if (key_ahead >= 0 || input_ended) return true;
  if (!input_ready()) return false;
  if (stdin_is_terminal()) return true;
  unsigned char byte = 0;
  ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got == 1) key_ahead = byte;
  else input_ended = true;  // the end, or input that cannot be read: no key will come
  return true;
}

// The loopback test asks for a key tens of thousands of times a second; a system call
// each time costs it throughput that nobody's key press needs. Standard input is looked
// at on the first question and then at most once a millisecond; a key found stays
// pending until it is read.
bool key_seen = false;
std::int64_t next_look = 0;  // in plat_perf_counter ticks

}  // namespace

void plat_keyboard_restore() {
  if (raw_mode_active == 0) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  raw_mode_active = 0;
}

bool plat_key_pending() {
  enter_raw_mode();
  if (key_seen) return true;
  std::int64_t now = plat_perf_counter();
  if (now < next_look) return false;
  next_look = now + plat_perf_frequency() / 1000;
  key_seen = look_at_input();
  return key_seen;
}

bool plat_key_input_ended() { return input_ended; }

int plat_key_read() {
  enter_raw_mode();
  key_seen = false;
  next_look = 0;
  if (key_ahead >= 0) {
    int ahead = key_ahead;
    key_ahead = -1;
    return ahead;
  }
  if (input_ended) return -1;
  unsigned char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}
