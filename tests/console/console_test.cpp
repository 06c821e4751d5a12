// Console output: the colour table, the coloured prints and the cursor moves, on a
// pseudo-terminal (ANSI sequences) and into a file (the text alone). The console
// decides once per process whether standard output is a terminal, so every case runs
// in a child process whose standard output is the terminal or the file; this process
// itself never touches the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "console/console.h"

namespace {

enum class Output { file, terminal, terminal_no_color };

struct ChildRun {
  std::string output;   // what the child wrote on standard output
  std::string results;  // what the child reported through report()
};

int result_fd = -1;

// Lets a case hand values (results, positions) back to the test.
void report(const std::string& text) {
  std::string line = text + "\n";
  (void)!write(result_fd, line.data(), line.size());
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // end, or EIO once the terminal's last user is gone
    }
  }
}

// Runs `body` in a child whose standard output is a file or a terminal. With
// `cursor_reply`, standard input is the terminal too, and the test answers the
// terminal's cursor position request with it, as a terminal would.
ChildRun run_in_child(Output output, const std::function<void()>& body, const char* cursor_reply = nullptr) {
  int results[2];
  EXPECT_EQ(pipe(results), 0);
  int master = -1;
  int slave = -1;
  char path[] = "/tmp/console_test.XXXXXX";
  int file = -1;
  if (output == Output::file) {
    file = mkstemp(path);
    EXPECT_GE(file, 0);
  } else {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes as written, without newline translation or echo
    tcsetattr(slave, TCSANOW, &raw);
  }
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    result_fd = results[1];
    int target = output == Output::file ? file : slave;
    dup2(target, STDOUT_FILENO);
    if (cursor_reply != nullptr) {
      dup2(slave, STDIN_FILENO);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    }
    if (output == Output::terminal_no_color) {
      setenv("NO_COLOR", "1", 1);
    } else {
      unsetenv("NO_COLOR");
    }
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(results[1]);
  ChildRun run;
  if (output == Output::file) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    lseek(file, 0, SEEK_SET);
    run.output = read_all(file);
    close(file);
    unlink(path);
  } else {
    close(slave);
    bool answered = false;
    for (;;) {
      pollfd pfd{master, POLLIN, 0};
      if (poll(&pfd, 1, -1) <= 0) break;
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
      if (cursor_reply != nullptr && !answered && run.output.find("\x1b[6n") != std::string::npos) {
        (void)!write(master, cursor_reply, std::strlen(cursor_reply));
        answered = true;
      }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  run.results = read_all(results[0]);
  close(results[0]);
  return run;
}

TEST(ConsoleTest, AttributeTable) {
  struct Case {
    unsigned colour;
    std::uint16_t attribute;
  } cases[] = {{COLOUR_NORMAL, 7},     {COLOUR_WHITE, 15},        {COLOUR_DARK_RED, 4}, {COLOUR_RED, 12},
               {COLOUR_DARK_YELLOW, 6}, {COLOUR_YELLOW, 14},      {COLOUR_DARK_GREEN, 2}, {COLOUR_GREEN, 10},
               {COLOUR_DARK_CYAN, 3},  {COLOUR_CYAN, 11},         {COLOUR_DARK_MAGENTA, 5}, {COLOUR_MAGENTA, 13},
               {12, 15},               {200, 15},                 {0xFFFFFFFFu, 15}};
  for (const Case& c : cases) EXPECT_EQ(console_attribute(c.colour), c.attribute) << c.colour;
}

// Each colour code, then a letter: the sequence that selects the colour on a terminal.
TEST(ConsoleTest, ColourCodesOnATerminal) {
  const unsigned codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 0xFFFFFFFFu};
  auto body = [&] {
    for (unsigned code : codes) {
      report(set_text_colour(code) ? "1" : "0");
      std::fputs("x", stdout);
    }
  };
  ChildRun terminal = run_in_child(Output::terminal, body);
  EXPECT_EQ(terminal.output,
            "\x1b[0mx"      // normal: light grey
            "\x1b[0;97mx"   // white
            "\x1b[0;31mx"   // dark red
            "\x1b[0;91mx"   // red
            "\x1b[0;33mx"   // dark yellow
            "\x1b[0;93mx"   // yellow
            "\x1b[0;32mx"   // dark green
            "\x1b[0;92mx"   // green
            "\x1b[0;36mx"   // dark cyan
            "\x1b[0;96mx"   // cyan
            "\x1b[0;35mx"   // dark magenta
            "\x1b[0;95mx"   // magenta
            "\x1b[0;97mx"   // 12 and above: bright white
            "\x1b[0;97mx"
            "\x1b[0;97mx");
  std::string all_set;
  std::string none_set;
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    all_set += "1\n";
    none_set += "0\n";
  }
  EXPECT_EQ(terminal.results, all_set);
  for (Output plain : {Output::file, Output::terminal_no_color}) {
    ChildRun run = run_in_child(plain, body);
    EXPECT_EQ(run.output, std::string(std::size(codes), 'x'));
    EXPECT_EQ(run.results, none_set);
  }
}

// A run of the coloured prints and cursor operations: on a terminal the exact
// sequences in order; into a file (or with NO_COLOR) the text alone, not one escape.
TEST(ConsoleTest, PrintsAndCursorMoves) {
  auto body = [] {
    report(std::to_string(print_colour(COLOUR_RED, "100% done\n")));
    std::fputs("plain\n", stdout);
    report(std::to_string(print_colour_int(COLOUR_GREEN, "%d%%", 50)));
    report(std::to_string(print_colour_str(COLOUR_YELLOW, "[%s]", "a%sb")));
    report(set_cursor_position({3, 2}) ? "moved" : "not moved");
    report(std::to_string(show_error_at({0, 5}, "Error READING data")));
    report(std::to_string(show_error_at({7, 0}, "E2")));
    save_console_attributes();
    set_text_colour(COLOUR_CYAN);
    restore_console_attributes();
    std::fputs("end", stdout);
  };
  const std::string blanks(34, ' ');
  ChildRun terminal = run_in_child(Output::terminal, body);
  EXPECT_EQ(terminal.output,
            "\x1b[0;91m100% done\n\x1b[0m"
            "plain\n"
            "\x1b[0;92m50%\x1b[0m"
            "\x1b[0;93m[a%sb]\x1b[0m"
            "\x1b[3;4H"
            "\x1b[6;1H" + blanks + "\x1b[6;1H\x1b[0;91mError READING data\x1b[0m"
            "\x1b[1;8H\x1b[0;91mE2\x1b[0m"
            "\x1b[0;96m\x1b[0m"
            "end");
  EXPECT_EQ(terminal.results, "10\n3\n6\nmoved\n18\n2\n");
  for (Output plain : {Output::file, Output::terminal_no_color}) {
    ChildRun run = run_in_child(plain, body);
    EXPECT_EQ(run.output, "100% done\nplain\n50%[a%sb]" + blanks + "Error READING dataE2end");
    EXPECT_EQ(run.results, "10\n3\n6\nnot moved\n18\n2\n");
  }
}

// The cursor position comes from the terminal's own report (row 5, column 10 there,
// counted from 1), as the cell (9, 4) counted from 0.
TEST(ConsoleTest, CursorPositionFromTheTerminal) {
  auto body = [] {
    Coord at = get_cursor_position();
    report(std::to_string(at.X) + "," + std::to_string(at.Y));
  };
  ChildRun terminal = run_in_child(Output::terminal, body, "\x1b[5;10R");
  EXPECT_EQ(terminal.output, "\x1b[6n");
  EXPECT_EQ(terminal.results, "9,4\n");
  ChildRun file = run_in_child(Output::file, body);
  EXPECT_EQ(file.output, "");
  EXPECT_EQ(file.results, "0,0\n");
}

}  // namespace
