// The loopback screen on a terminal: benchtool under benchsim with standard input and
// output on a pseudo-terminal. The test plays the terminal: it keeps a screen of cells,
// moves the cursor as the escape sequences say and answers the cursor-position queries
// on the master side as a terminal would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace {

constexpr int ROWS = 24;
constexpr int COLUMNS = 80;

// Enough of a terminal for the tool: printable cells, CR, LF with scrolling at the
// bottom, cursor moves, colour sequences (kept, not drawn) and the cursor report.
class Terminal {
 public:
  explicit Terminal(int start_row) : cells_(ROWS, std::string(COLUMNS, ' ')), row_(start_row) {}

  // Takes what the tool wrote; returns what the terminal answers.
  std::string feed(const std::string& bytes) {
    std::string answer;
    for (char byte : bytes) {
      raw_ += byte;
      if (!sequence_.empty()) {
        sequence_ += byte;
        if (sequence_.size() >= 3 && byte >= 0x40 && byte <= 0x7E) answer += finish_sequence();
        continue;
      }
      if (byte == '\x1b') {
        sequence_ = byte;
      } else if (byte == '\r') {
        column_ = 0;
      } else if (byte == '\n') {
        line_feed();
      } else if (static_cast<unsigned char>(byte) >= 0x20) {
        if (column_ == COLUMNS) {
          column_ = 0;
          line_feed();
        }
        cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_++)] = byte;
      }
    }
    return answer;
  }

  const std::string& raw() const { return raw_; }
  int queries() const { return queries_; }
  // The screen, one text per row, trailing blanks dropped.
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    for (const std::string& cells : cells_) rows.push_back(cells.substr(0, cells.find_last_not_of(' ') + 1));
    return rows;
  }

 private:
  void line_feed() {
    if (row_ + 1 < ROWS) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.push_back(std::string(COLUMNS, ' '));
  }

  std::string finish_sequence() {
    std::string sequence;
    sequence.swap(sequence_);
    char final = sequence.back();
    std::string parameters = sequence.substr(2, sequence.size() - 3);
    if (final == 'n' && parameters == "6") {
      ++queries_;
      return "\x1b[" + std::to_string(row_ + 1) + ";" + std::to_string(column_ + 1) + "R";
    }
    if (final == 'J' && parameters.empty()) {  // erase from the cursor to the end of the screen
      cells_[static_cast<std::size_t>(row_)].replace(static_cast<std::size_t>(column_),
                                                     std::string::npos, std::string(COLUMNS - column_, ' '));
      for (std::size_t row = static_cast<std::size_t>(row_) + 1; row < cells_.size(); ++row) {
        cells_[row] = std::string(COLUMNS, ' ');
      }
    }
    if (final == 'H') {
      int row = 1;
      int column = 1;
      std::sscanf(parameters.c_str(), "%d;%d", &row, &column);
      row_ = std::min(std::max(row, 1), ROWS) - 1;
      column_ = std::min(std::max(column, 1), COLUMNS) - 1;
    }
    return "";
  }

  std::vector<std::string> cells_;
  int row_;
  int column_ = 0;
  std::string sequence_;
  std::string raw_;
  int queries_ = 0;
};

struct TerminalRun {
  int status = -1;
  bool timed_out = false;
  termios before{};
  termios after{};
  std::string left_in_input;  // what the tool left unread on the terminal
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// benchsim [sim] -- benchtool [args] on a fresh pseudo-terminal played by `terminal`.
// `type` is asked after every piece of output whether to type a key now.
TerminalRun run_on_terminal(Terminal& terminal, const std::string& args,
                            const std::function<bool(const Terminal&)>& type = nullptr) {
  TerminalRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  std::string slave_name = ptsname(master);
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_row = ROWS;
  size.ws_col = COLUMNS;
  ioctl(master, TIOCSWINSZ, &size);
  tcgetattr(slave, &run.before);

  std::vector<std::string> argv = {BENCHSIM_PATH, "--"};
  argv.push_back(BENCHTOOL_PATH);
  for (const std::string& word : testsupport::split_words(args)) argv.push_back(word);
  pid_t pid = fork();
  if (pid == 0) {
    // As a terminal's shell starts a program: its own session, the terminal its
    // controlling terminal, standard input and output on it.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    close(master);
    unsetenv("NO_COLOR");
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }

  // Plays the terminal until the tool has ended and all its output has been read: the
  // master reports an error once the last slave is closed and nothing is left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool exited = false;
  bool typed = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
    }
    if (!exited) {
      int status = 0;
      if (waitpid(pid, &status, run.timed_out ? 0 : WNOHANG) == pid) {
        exited = true;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        tcgetattr(slave, &run.after);
        // Whatever the tool did not read stays in the terminal's input; take it raw.
        termios raw = run.after;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &raw);
        char left[64];
        ssize_t n = read(slave, left, sizeof left);
        if (n > 0) run.left_in_input.assign(left, static_cast<std::size_t>(n));
        close(slave);
      }
    }
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) {
      if (exited) break;
      continue;
    }
    std::string answer = terminal.feed(std::string(chunk, static_cast<std::size_t>(n)));
    if (!typed && type && type(terminal)) {
      answer += "k";
      typed = true;
    }
    if (!answer.empty() && write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
      break;
    }
  }
  close(master);
  return run;
}

// Figures that change from run to run become placeholders.
std::string normalised(const std::string& text) {
  std::string result = std::regex_replace(text, std::regex(R"(\d+ days \d+ hrs \d+ mins \d+ secs)"), "D");
  result = std::regex_replace(result, std::regex(R"(\d\d:\d\d:\d\d:\d\d)"), "T");
  return std::regex_replace(result, std::regex(R"(\d+\.\d+)"), "R");
}

const std::string NORMAL = "\x1b[0m";
const std::string GREEN = "\x1b[0;92m";       // COLOUR_GREEN, attribute 10
const std::string DARK_GREEN = "\x1b[0;32m";  // COLOUR_DARK_GREEN, attribute 2
const std::string WHITE = "\x1b[0;97m";       // COLOUR_WHITE, attribute 15
const std::string QUERY = "\x1b[6n";
const std::string ERASE_BELOW = "\x1b[J";

std::string move_to(int row) { return "\x1b[" + std::to_string(row + 1) + ";1H"; }

// One cycle as it goes to the terminal, line feeds as the terminal's output processing
// turns them into CR LF.
std::string cycle_output(int origin_row, int cycle, bool ask_error_origin) {
  std::string rows =
      move_to(origin_row) + ERASE_BELOW + "\nRunning loopback on " + GREEN + "Blackfin USB-LAN EZ-EXTENDER #0 " + NORMAL + "(" +
      GREEN + "ADSP-BF548" + NORMAL + ")\n" +
      "\nRunning time:      D    "
      "\nTransfer size:     512 Bytes   "
      "\nTotal loops:       " + std::to_string(cycle) + "   " +
      "\nTotal data looped: " + GREEN + "R " + NORMAL + "MBytes           " +
      "\nAvg loopback rate: " + GREEN + "R " + NORMAL + "MBytes/sec   " +
      "\nData error count:  0   \n"
      "\n                           LAST   AVERAGE    AVERAGE     MAX     MIN"
      "\n                                  LAST 100"
      "\n---------------------------------------------------------------------"
      "\nOUT - from host (MB/s):   " + GREEN + "R    n/a      R     R   R" + NORMAL +
      "\nIN  - to host   (MB/s):   " + GREEN + "R    n/a      R     R   R" + NORMAL +
      "\nTimestamps:               " + DARK_GREEN + "Out Max: T   Out Min: T " + NORMAL + DARK_GREEN +
      "\n                          In Max:  T   In Min:  T " + NORMAL + "\n\n\n" + (ask_error_origin ? QUERY : "") +
      WHITE + "Press any key to stop the loopback" + NORMAL;
  return std::regex_replace(rows, std::regex("\n"), "\r\n");
}

// The screen a finished run leaves: the statistics from the row below `origin_row`,
// the cursor on the row after the prompt.
std::vector<std::string> final_screen(int origin_row, int cycles) {
  std::vector<std::string> rows(ROWS);
  const char* const text[] = {
      "Running loopback on Blackfin USB-LAN EZ-EXTENDER #0 (ADSP-BF548)",
      "",
      "Running time:      D",
      "Transfer size:     512 Bytes",
      nullptr,
      "Total data looped: R MBytes",
      "Avg loopback rate: R MBytes/sec",
      "Data error count:  0",
      "",
      "                           LAST   AVERAGE    AVERAGE     MAX     MIN",
      "                                  LAST 100",
      "---------------------------------------------------------------------",
      "OUT - from host (MB/s):   R    n/a      R     R   R",
      "IN  - to host   (MB/s):   R    n/a      R     R   R",
      "Timestamps:               Out Max: T   Out Min: T",
      "                          In Max:  T   In Min:  T",
      "",
      "",
      "Press any key to stop the loopback",
  };
  for (int i = 0; i < 19; ++i) {
    rows[static_cast<std::size_t>(origin_row + 1 + i)] =
        text[i] != nullptr ? text[i] : "Total loops:       " + std::to_string(cycles - 1);
  }
  return rows;
}

// Every redraw blanks what stood below its origin, so no row keeps the end of an
// earlier, longer figure.
void expect_screen(const std::vector<std::string>& screen, const std::vector<std::string>& expected) {
  ASSERT_EQ(screen.size(), expected.size());
  for (std::size_t row = 0; row < screen.size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row) + ": " + screen[row]);
    EXPECT_EQ(normalised(screen[row]), expected[row]);
  }
}

std::set<std::string> colour_sequences(const std::string& raw) {
  std::set<std::string> found;
  std::regex colour("\x1b\\[[0-9;]*m");
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), colour); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(LoopbackTerminal, EveryCycleRedrawsInPlaceInTheTableColours) {
  struct Case {
    int start_row;   // where the terminal's cursor stands when the tool starts
    int origin_row;  // where every refresh starts
    bool make_room;  // the screen does not fit below the cursor
  } cases[] = {
      {0, 1, false},
      {22, 3, true},  // 20 line feeds scroll the screen; the origin moves up with it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_row);
    Terminal terminal(c.start_row);
    TerminalRun run = run_on_terminal(terminal, "-c 512 3");
    ASSERT_FALSE(run.timed_out) << terminal.raw();
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_mode(run.before, run.after));
    EXPECT_EQ(run.left_in_input, "");  // every answer to a query was taken by the tool

    std::string expected = QUERY + NORMAL + "\r\n" + QUERY;
    if (c.make_room) {
      for (int i = 0; i < 20; ++i) expected += "\r\n";
      expected += QUERY;
    }
    for (int cycle = 0; cycle < 4; ++cycle) expected += cycle_output(c.origin_row, cycle, cycle == 0);
    expected += "\r\n" + NORMAL;
    EXPECT_EQ(normalised(terminal.raw()), expected);
    EXPECT_EQ(colour_sequences(terminal.raw()), (std::set<std::string>{NORMAL, GREEN, DARK_GREEN, WHITE}));
    expect_screen(terminal.screen(), final_screen(c.origin_row, 4));
  }
}

TEST(LoopbackTerminal, KeyTypedStopsARunWithoutLoopCountAndIsNotEchoedOrLeft) {
  Terminal terminal(0);
  // The key goes in once a few cycles have been drawn.
  auto after_three_prompts = [](const Terminal& shown) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = shown.raw().find("Press any key", at)) != std::string::npos; ++at) ++count;
    return count >= 3;
  };
  TerminalRun run = run_on_terminal(terminal, "-c 512", after_three_prompts);
  ASSERT_FALSE(run.timed_out) << terminal.raw();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(same_mode(run.before, run.after));
  EXPECT_EQ(run.left_in_input, "");  // the key that stopped the test was read
  std::string raw = normalised(terminal.raw());
  std::size_t refreshes = 0;
  for (std::size_t at = 0; (at = raw.find(move_to(1) + ERASE_BELOW + "\r\nRunning loopback on", at)) != std::string::npos; ++at) {
    ++refreshes;
  }
  EXPECT_GE(refreshes, 4u);
  // The run ends with a whole cycle, the final line feed and the normal colour.
  std::string last_cycle = cycle_output(1, static_cast<int>(refreshes) - 1, false);
  ASSERT_GE(raw.size(), last_cycle.size() + 6);
  EXPECT_EQ(raw.substr(raw.size() - last_cycle.size() - 6), last_cycle + "\r\n" + NORMAL);
  // No echo: the prompt's row holds the prompt alone.
  expect_screen(terminal.screen(), final_screen(1, static_cast<int>(refreshes)));
}

}  // namespace
