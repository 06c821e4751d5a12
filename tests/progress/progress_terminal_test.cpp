// The progress line of long runs: the diagnostics program under benchsim with standard
// output and standard error each on a pseudo-terminal or in a file, standard input a
// pipe of commands. The test plays the terminal: it keeps every row the program wrote
// (carriage returns overwrite, escape sequences are taken and not drawn) and notes when
// each piece of output arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace {

// Width given to the pseudo-terminal in run_tool before the program starts, so a line drawn for
// the terminal has 100 columns to fit in.
constexpr int COLUMNS = 100;

// Chosen separately for standard output and standard error; standard input is a pipe in either
// case.
enum class Where { terminal, file };

struct Piece {
  double at;  // seconds since the program started
  // What one read of the master returned, at most 4096 bytes. The cut falls anywhere, so one
  // drawing may be spread over two pieces.
  std::string bytes;
};

struct DiagRun {
  // The exit code, or 128 plus the signal number when a signal ended the program (SIGKILL, 9,
  // gives 137). It stays -1 when the terminal or the pipe could not be set up, which a check for 0
  // then reports.
  int status = -1;
  std::vector<Piece> terminal;  // what reached the terminal, piece by piece
  std::string output_file;      // standard output, when it went to a file
  std::string error_file;       // standard error, when it went to a file
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// benchsim [sim] -- benchtool [tool] with `input` on standard input.
DiagRun run_tool(const std::string& sim, const std::string& tool, const std::string& input, Where output,
                 Where error, const std::map<std::string, std::string>& env = {}) {
  DiagRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  // O_NOCTTY keeps the test process from taking this as its own controlling terminal; the child
  // claims it after the fork.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = COLUMNS;
  ioctl(master, TIOCSWINSZ, &size);
  // The process id keeps test programs running side by side apart. Runs within one process reuse
  // the same names, which works because they follow one another and each removes its files.
  std::string base = (std::filesystem::temp_directory_path() / ("progress." + std::to_string(getpid()))).string();
  std::string out_path = base + ".out";
  std::string err_path = base + ".err";
  int commands[2];
  if (pipe(commands) != 0) return run;

  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : testsupport::split_words(sim)) argv.push_back(word);
  argv.insert(argv.end(), {"--", BENCHTOOL_PATH});
  for (const std::string& word : testsupport::split_words(tool)) argv.push_back(word);
  // Taken before the fork, so the arrival times include the program's start-up.
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // TIOCSCTTY is granted only to a session leader without a controlling terminal, so the new
    // session has to come first.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(commands[0], STDIN_FILENO);
    int out = output == Where::file ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : slave;
    int err = error == Where::file ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : slave;
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(master);
    // If the child kept this write end, its own standard input would never reach end of file.
    close(commands[1]);
    // The caller's environment must not decide whether or how the line is drawn. The values in
    // `env` are set after this, so a test case has the last word.
    unsetenv("NO_COLOR");
    unsetenv("BENCHSOURCE_PROGRESS");
    setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only when execv failed. _exit leaves without running the exit handlers copied from
    // the test process, and 127 shows up as the run's status.
    _exit(127);
  }
  // The parent's copy would keep the terminal open after the program ended, and reading the master
  // would then not report the end.
  close(slave);
  close(commands[0]);
  (void)!write(commands[1], input.data(), input.size());
  close(commands[1]);

  // Until the program has ended and the master reports that no one holds the terminal.
  bool exited = false;
  for (;;) {
    int status = 0;
    // Once the child has been reaped its pid must not be waited for again, hence the flag. The
    // loop goes on after the exit to collect output still in the terminal's buffer, and stops when
    // 20 ms pass without any or a read fails.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) {
      if (exited) break;
      continue;
    }
    char chunk[4096];
    ssize_t n = read(master, chunk, sizeof chunk);
    // On Linux, reading the master fails when nobody holds the other side. That can be seen
    // shortly before waitpid reports the exit, so the loop goes round until the status is in.
    if (n <= 0) {
      if (exited) break;
      continue;
    }
    double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.terminal.push_back({at, std::string(chunk, static_cast<std::size_t>(n))});
  }
  close(master);
  if (output == Where::file) run.output_file = read_file(out_path);
  if (error == Where::file) run.error_file = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

// The diagnostics program, benchtool -b 0.
DiagRun run_diagnostics(const std::string& sim, const std::string& input, Where output, Where error,
                        const std::map<std::string, std::string>& env = {}) {
  return run_tool(sim, "-b 0", input, output, error, env);
}

std::string all_of(const std::vector<Piece>& pieces) {
  std::string bytes;
  for (const Piece& piece : pieces) bytes += piece.bytes;
  return bytes;
}

// The text the terminal shows, every row ever written, trailing blanks dropped.
std::string screen_text(const std::string& bytes) {
  // There is one row from the start, so empty or fully blanked output comes out as a single "\n".
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char byte = bytes[i];
    // Skips to the final byte of the sequence, with '[' excepted because it lies in the same
    // range: for ESC [ 2 K the loop passes '[' and '2' and stops at 'K'. Erase sequences therefore
    // clear no cells here; only written blanks do.
    if (byte == '\x1b') {
      while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7E && bytes[i + 1] != '[')) ++i;
      ++i;  // the final byte
    } else if (byte == '\r') {
      // The cells stay as they are, so a shorter text written next leaves the tail of the longer
      // one visible.
      column = 0;
    } else if (byte == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (static_cast<unsigned char>(byte) >= 0x20) {
      std::string& cells = rows[row];
      if (cells.size() <= column) cells.resize(column + 1, ' ');
      cells[column++] = byte;
    }
  }
  std::string text;
  // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves an
  // empty row.
  for (const std::string& cells : rows) text += cells.substr(0, cells.find_last_not_of(' ') + 1) + "\n";
  return text;
}

// Figures that change with the clock.
std::string without_times(const std::string& text) {
  // The blanks before the figure are replaced too, so a change in its padding makes no difference.
  return std::regex_replace(text, std::regex(R"(TIME +\d+\.\d+)"), "TIME T");
}

// One drawing of the progress line.
struct Drawn {
  std::string name;
  int done;
  int due;
  int left;  // seconds
  double at;
  // -1 when no blanks followed. Drawings that overwrite one another without blanks between them
  // share the same time.
  double erased_at;  // when the blanks that took it away arrived
};

std::vector<Drawn> drawings(const std::vector<Piece>& pieces) {
  std::string bytes;
  std::vector<double> arrived;  // per byte
  for (const Piece& piece : pieces) {
    bytes += piece.bytes;
    // Only the new entries take this piece's time: 3 bytes at 0.1 s and then 2 at 0.4 s give 0.1,
    // 0.1, 0.1, 0.4, 0.4.
    arrived.resize(bytes.size(), piece.at);
  }
  std::vector<Drawn> found;
  // Matches only drawings that carry an estimate; a line without "about m:ss left" is passed over.
  // The name ends at the two blanks before the count.
  std::regex line(R"(\r([a-zA-Z][a-zA-Z -]*?)  (\d+)/(\d+) readings  \d+:\d\d elapsed  about (\d+):(\d\d) left *\r)");
  std::regex blanks("\r +\r");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    auto end = static_cast<std::size_t>(m.position(0) + m.length(0));
    std::smatch erase;
    double erased_at = -1.0;
    if (std::regex_search(bytes.cbegin() + static_cast<long>(end), bytes.cend(), erase, blanks)) {
      // The position counts from where the search began, so the drawing's end is added to index
      // the whole output.
      erased_at = arrived[end + static_cast<std::size_t>(erase.position(0))];
    }
    // The time left is turned into seconds, 1:05 into 65, and the drawing counts as arrived with
    // its closing carriage return.
    found.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]) * 60 + std::stoi(m[5]),
                     arrived[end - 1], erased_at});
  }
  return found;
}

// Command 7 runs the basic test and 99 quits.
const std::string BASIC_RUN = "7\n99\n";

TEST(ProgressTerminal, PacedBasicRunDrawsEachGroupInPlaceAndLeavesTheScreenAsWithout) {
  DiagRun paced = run_diagnostics("--pace", BASIC_RUN, Where::terminal, Where::terminal);
  DiagRun quiet = run_diagnostics("", BASIC_RUN, Where::terminal, Where::terminal, {{"BENCHSOURCE_PROGRESS", "off"}});
  ASSERT_EQ(paced.status, 0);
  EXPECT_EQ(screen_text(all_of(paced.terminal)), screen_text(all_of(quiet.terminal)));
  EXPECT_EQ(all_of(quiet.terminal).find(" readings "), std::string::npos);

  std::vector<Drawn> drawn = drawings(paced.terminal);
  const struct {
    const char* name;
    int readings;
  } groups[] = {{"offset DAC", 252}, {"compound DAC", 400}, {"attenuator", 60}, {"ADC", 104}, {"voltage step", 28}};
  for (const auto& group : groups) {
    SCOPED_TRACE(group.name);
    std::vector<Drawn> mine;
    for (const Drawn& d : drawn) {
      if (d.name == group.name) mine.push_back(d);
    }
    ASSERT_FALSE(mine.empty());
    // The last drawing of a group has to show it complete, and its erasure below then marks when
    // the group ended.
    EXPECT_EQ(mine.back().done, group.readings);
    for (const Drawn& d : mine) EXPECT_EQ(d.due, group.readings);
    // The estimate once the first tenth is done, against the time the readings still took
    // (the line shows whole seconds: half a second either way is its rounding).
    double end = mine.back().erased_at;
    for (const Drawn& d : mine) {
      // With 252 readings, 25 done is still skipped (250 <= 252) and 26 is the first to count. The
      // break below leaves one estimate per group to be judged.
      if (d.done * 10 <= group.readings) continue;
      double actual = end - d.at;
      // With 10 s actually left, the estimate may be off by 2.5 s: a fifth of the time plus the
      // rounding.
      EXPECT_NEAR(d.left, actual, 0.2 * actual + 0.5) << "at reading " << d.done;
      break;
    }
  }
}

TEST(ProgressTerminal, OffATerminalNothingIsWrittenAndStandardOutputIsUnchanged) {
  DiagRun baseline = run_diagnostics("", BASIC_RUN, Where::file, Where::file, {{"BENCHSOURCE_PROGRESS", "off"}});
  ASSERT_EQ(baseline.status, 0);
  // Keeps the comparisons below from passing on two equally empty outputs.
  ASSERT_NE(baseline.output_file.find("BASIC TESTING HAS PASSED"), std::string::npos);
  const struct {
    const char* name;
    Where output;
  } cases[] = {{"output to a file", Where::file}, {"output on the terminal", Where::terminal}};
  // Standard error goes to a file in both cases, so a terminal on standard output alone must not
  // bring the line out. Whichever capture a case does not use is empty in both runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagRun run = run_diagnostics("--pace", "4,3,1\n99\n", c.output, Where::file);
    DiagRun without = run_diagnostics("--pace", "4,3,1\n99\n", c.output, Where::file, {{"BENCHSOURCE_PROGRESS", "off"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error_file, "");
    EXPECT_EQ(without_times(run.output_file), without_times(without.output_file));
    EXPECT_EQ(without_times(all_of(run.terminal)), without_times(all_of(without.terminal)));
  }
  DiagRun basic = run_diagnostics("", BASIC_RUN, Where::file, Where::file);
  EXPECT_EQ(basic.error_file, "");
  // Compared without masking any times, unlike the paced warm-up runs above.
  EXPECT_EQ(basic.output_file, baseline.output_file);
}

TEST(ProgressTerminal, WarmUpOnTheTerminalLeavesCapturedOutputByteForByte) {
  const std::string warm_up = "4,3,1\n99\n";
  DiagRun drawn = run_diagnostics("--pace", warm_up, Where::file, Where::terminal);
  DiagRun without = run_diagnostics("--pace", warm_up, Where::file, Where::terminal, {{"BENCHSOURCE_PROGRESS", "off"}});
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(without_times(drawn.output_file), without_times(without.output_file));
  std::string terminal = all_of(drawn.terminal);
  EXPECT_NE(terminal.find("\rwarm-up test  "), std::string::npos) << terminal;
  // The line may only be redrawn on its own row; a newline would scroll the user's terminal.
  EXPECT_EQ(terminal.find('\n'), std::string::npos);
  EXPECT_EQ(screen_text(terminal), "\n");  // blanked at the end
  EXPECT_EQ(all_of(without.terminal), "");
}

TEST(ProgressTerminal, DownloadAndCalibrationDrawTheirLineAndLeaveTheScreenAsWithout) {
  std::string file = (std::filesystem::temp_directory_path() / ("progress." + std::to_string(getpid()) + ".bin")).string();
  std::ofstream(file, std::ios::binary) << std::string(10000, 'x');
  const struct {
    const char* name;
    std::string tool;
    std::string input;
    // Only the beginning is compared, up to the elapsed time. The download knows its total and
    // shows 0/10000, the size of the file written above, while the calibration shows a bare count.
    std::string line;  // how the line starts
  } cases[] = {
      {"download", "-f " + file + " 0", "", "\rdownload  0/10000 bytes  0:00 elapsed"},
      {"calibration", "-b 0", "26,0\n99\n", "\rcalibration  1 readings  0:00 elapsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagRun drawn = run_tool("", c.tool, c.input, Where::terminal, Where::terminal);
    DiagRun without = run_tool("", c.tool, c.input, Where::terminal, Where::terminal, {{"BENCHSOURCE_PROGRESS", "off"}});
    EXPECT_EQ(drawn.status, 0);
    std::string terminal = all_of(drawn.terminal);
    EXPECT_NE(terminal.find(c.line), std::string::npos) << terminal;
    EXPECT_EQ(screen_text(terminal), screen_text(all_of(without.terminal)));
  }
  std::filesystem::remove(file);
}

}  // namespace
