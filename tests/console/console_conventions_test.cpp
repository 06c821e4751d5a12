// The terminal conventions for colour: NO_COLOR with a non-empty value turns colour off
// (an empty one does not), and TERM=dumb gets neither colour nor cursor sequences. Each
// case runs in a child on a pseudo-terminal, since the console decides once per process.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"

namespace {

// What a child writes on a terminal with NO_COLOR and TERM as given (nullptr: unset):
// a red word and a cursor move.
std::string terminal_output(const char* no_color, const char* term) {
  termios raw{};
  cfmakeraw(&raw);  // the bytes as written, without newline translation
  int master = -1;
  std::fflush(stdout);
  pid_t child = forkpty(&master, nullptr, &raw, nullptr);
  if (child == 0) {
    no_color == nullptr ? unsetenv("NO_COLOR") : setenv("NO_COLOR", no_color, 1);
    term == nullptr ? unsetenv("TERM") : setenv("TERM", term, 1);
    print_colour(COLOUR_RED, "red");
    set_cursor_position({3, 2});
    std::fflush(stdout);
    _exit(0);
  }
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return output;
}

TEST(ConsoleConventionsTest, NoColorAndDumbTerminal) {
  const std::string sequences = "\x1b[0;91mred\x1b[0m\x1b[3;4H";
  struct Case {
    const char* no_color;
    const char* term;
    std::string output;
  } cases[] = {
      {nullptr, "xterm", sequences}, {"", "xterm", sequences},   {"1", "xterm", "red"},
      {"0", "xterm", "red"},         {nullptr, "dumb", "red"},   {"", "dumb", "red"},
      {nullptr, nullptr, sequences},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_output(c.no_color, c.term), c.output)
        << "NO_COLOR=" << (c.no_color ? c.no_color : "(unset)") << " TERM=" << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
