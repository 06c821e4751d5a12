// Finished runs are kept whatever ends the process, and nothing is lost to a store that
// refuses a run or that the user may only read, through the programs a user runs:
// benchtool under benchsim killed (SIGKILL) the moment a run's verdict is on its console,
// its syncs traced while a reader holds the store open, a run kept in a fallback store
// beside a store that would not take it, stores read from folders nobody may write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/results_session.h"
#include "support/stderr_run.h"
#include "support/stop_session.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace resultstest;

namespace {

constexpr const char* PROMPT = "\nEnter Command\n";
constexpr const char* QUIT = "QUITTING DIAGNOSTICS\n";

// A command of the killed sessions and the console text that says its run is done: its
// verdict line, or for the runs that print none the prompt that follows them.
struct SessionRun {
  const char* command;
  const char* verdict;  // the verdict line's start (up to its end of line); nullptr: the next prompt
};
const SessionRun SESSION[] = {
    {"7", "BASIC TESTING HAS "}, {"8,0", nullptr}, {"4,2,0", nullptr},
    {"26,0", "CALIBRATION "},    {"7", "BASIC TESTING HAS "}, {"8,1", nullptr},
};
constexpr int SESSION_RUNS = static_cast<int>(std::size(SESSION));

std::string session_input() {
  std::string input;
  for (const SessionRun& run : SESSION) input += std::string(run.command) + "\n";
  return input + "99\n";
}

// Where the n-th occurrence of `text` ends in `console` (from 1), npos when it is not there.
std::size_t end_of(const std::string& console, const std::string& text, int n, std::size_t from = 0) {
  std::size_t at = from;
  for (int i = 0; i < n; ++i) {
    at = console.find(text, at);
    if (at == std::string::npos) return at;
    at += text.size();
  }
  return at;
}

// True once the console says that the run of SESSION[index] is done (index ==
// SESSION_RUNS: the quit), its line whole.
bool run_done(const std::string& console, int index) {
  if (index == SESSION_RUNS) return end_of(console, QUIT, 1) != std::string::npos;
  std::size_t before = end_of(console, PROMPT, index + 1);  // the prompt the command answers
  if (SESSION[index].verdict == nullptr) return end_of(console, PROMPT, 1, before) != std::string::npos;
  std::size_t verdict = end_of(console, SESSION[index].verdict, 1, before);
  return verdict != std::string::npos && console.find('\n', verdict) != std::string::npos;
}

// benchtool -b 0 under benchsim, started in `folder` with the store there, its console
// read through a pipe as it is written.
class WatchedSession {
 public:
  WatchedSession(const fs::path& folder, const std::string& sim_options, const std::string& input) {
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (text.rfind("BENCHSOURCE_RESULTS=", 0) != 0 && text.rfind("BENCHSOURCE_EVENTS=", 0) != 0) {
        environment.push_back(text);
      }
    }
    std::vector<char*> env;
    for (std::string& text : environment) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> argv = stoptest::under_benchsim(sim_options);
    std::vector<char*> args;
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    console_fd_ = out[0];
  }
  ~WatchedSession() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (console_fd_ >= 0) close(console_fd_);
  }
  WatchedSession(const WatchedSession&) = delete;
  WatchedSession& operator=(const WatchedSession&) = delete;

  // Reads the console until `done` says so; false when it ended first (or hung a minute).
  template <typename Done>
  bool read_until(Done done) {
    char buffer[4096];
    while (!done(console_)) {
      pollfd ready{console_fd_, POLLIN, 0};
      if (poll(&ready, 1, 60000) != 1) return false;  // a hang catcher only
      ssize_t got = read(console_fd_, buffer, sizeof buffer);
      if (got <= 0) return false;
      console_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // benchtool killed at once, benchsim waited for.
  bool kill_tool() {
    pid_t tool = stoptest::child_of(pid_);
    bool killed = tool > 0 && kill(tool, SIGKILL) == 0;
    waitpid(pid_, nullptr, 0);
    ended_ = true;
    return killed;
  }
  // The whole console read, then the exit status of benchsim (benchtool's).
  int wait_end() {
    read_until([](const std::string&) { return false; });
    int status = -1;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0; }
  const std::string& console() const { return console_; }

 private:
  pid_t pid_ = -1;
  int console_fd_ = -1;
  std::string console_;
  bool ended_ = false;
};

// What a run's record holds, in short: a run half written differs from its whole one.
std::string shape(const RunRecord& run) {
  std::string text = run.kind + " " + std::to_string(run.selector) + " " + run.verdict + " lines " +
                     std::to_string(run.lines.size()) + " rows";
  for (const RecordedSweep& sweep : run.sweeps) text += " " + std::to_string(sweep.rows());
  return text;
}

std::vector<std::string> shapes(const std::vector<RunRecord>& runs) {
  std::vector<std::string> list;
  for (const RunRecord& run : runs) list.push_back(shape(run));
  return list;
}

// A connection that reads the store and stays open, as a station's viewer does.
class OpenReader {
 public:
  explicit OpenReader(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM run", -1, &count, nullptr);
    ok_ = sqlite3_step(count) == SQLITE_ROW;
    sqlite3_finalize(count);
  }
  ~OpenReader() { sqlite3_close(db_); }
  OpenReader(const OpenReader&) = delete;
  OpenReader& operator=(const OpenReader&) = delete;
  bool ok() const { return ok_; }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

struct CampaignRound {
  const char* name;
  const char* sim_options;
  bool reader;  // another connection holds the store open all along
};

// Every kill point of a session of six runs (right after each run's verdict, and after
// the quit), on a good and a faulty board, with and without a reader: every run whose
// verdict was on the console is in the store, whole, and no run is there half written.
TEST_F(ResultsRecording, NoRunWhoseVerdictWasPrintedIsLostToAKill) {
  const CampaignRound rounds[] = {
      {"good", "", false},
      {"faulty-read", "--fault minor-gain", true},
  };
  for (const CampaignRound& round : rounds) {
    SCOPED_TRACE(round.name);
    fs::path whole = folder_ / (std::string(round.name) + "-whole");
    fs::create_directories(whole);
    {
      WatchedSession session(whole, round.sim_options, session_input());
      ASSERT_EQ(session.wait_end(), 0);
      ASSERT_TRUE(run_done(session.console(), SESSION_RUNS));
    }
    std::vector<std::string> expected = shapes(stored_runs((whole / DEFAULT_RESULTS_PATH).string()));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(SESSION_RUNS));

    for (int done = 0; done <= SESSION_RUNS; ++done) {
      SCOPED_TRACE("killed once run " + std::to_string(done + 1) + " was done");
      fs::path folder = folder_ / (std::string(round.name) + "-" + std::to_string(done));
      fs::create_directories(folder / "data");
      std::string store = (folder / DEFAULT_RESULTS_PATH).string();
      std::unique_ptr<OpenReader> reader;
      if (round.reader) {
        std::string error;
        ASSERT_NE(open_sqlite_store(store, &error), nullptr) << error;
        reader = std::make_unique<OpenReader>(store);
        ASSERT_TRUE(reader->ok());
      }
      WatchedSession session(folder, round.sim_options, session_input());
      ASSERT_TRUE(session.started());
      ASSERT_TRUE(session.read_until([&](const std::string& console) { return run_done(console, done); }))
          << session.console();
      // After the quit the tool may have ended by itself before the kill: nothing to kill.
      bool killed = session.kill_tool();
      if (done < SESSION_RUNS) {
        ASSERT_TRUE(killed);
      }

      std::vector<std::string> kept = shapes(stored_runs(store));
      std::size_t finished = static_cast<std::size_t>(std::min(done + 1, SESSION_RUNS));
      ASSERT_GE(kept.size(), finished);  // a later run may have ended before the kill landed
      EXPECT_EQ(kept, std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(kept.size())));
    }
  }
}

// /usr/bin/strace, when it is there and may trace here.
bool strace_traces() {
  return access("/usr/bin/strace", X_OK) == 0 &&
         testsupport::run_process({"/usr/bin/strace", "-qq", "-e", "trace=none", "/bin/true"}).status == 0;
}

// With another connection holding the store open no checkpoint comes, so only a sync
// at each commit puts the runs on disk: between one run's opening of the store and the
// next, the write-ahead log is synced.
TEST_F(ResultsRecording, EveryCommitIsSyncedWhileAReaderHoldsTheStoreOpen) {
  if (!strace_traces()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(diagnostics("", "7\n99\n").status, 0);
  OpenReader reader(DEFAULT_RESULTS_PATH);
  ASSERT_TRUE(reader.ok());
  // The leak checker cannot work in a traced process (it traces the process itself).
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::string options = (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0";
  testsupport::ProcessResult traced = testsupport::run_process(
      {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=openat,fsync,fdatasync", "-o", "trace.txt", BENCHSIM_PATH,
       "--", BENCHTOOL_PATH, "-b", "0"},
      "7\n8,0\n26,0\n99\n", {{"ASAN_OPTIONS", options}});
  ASSERT_EQ(traced.status, 0);
  ASSERT_EQ(stored_runs().size(), 4u);

  // Each opening of the store starts a run's write; each must hold a sync of the log.
  std::vector<int> syncs_per_write;
  for (const std::string& line : lines_of(testsupport::read_file("trace.txt"))) {
    bool opens_store = line.find("openat(") != std::string::npos && line.size() > 15 &&
                       line.compare(line.size() - 15, 15, "results.sqlite>") == 0;
    if (opens_store) syncs_per_write.push_back(0);
    bool syncs_log = line.find("sync(") != std::string::npos && line.find("results.sqlite-wal>") != std::string::npos;
    if (syncs_log && !syncs_per_write.empty()) ++syncs_per_write.back();
  }
  ASSERT_EQ(syncs_per_write.size(), 3u);
  for (int syncs : syncs_per_write) EXPECT_GE(syncs, 1);
}

// File permissions hold for root too once it gives up its override (the child only).
void as_ordinary_user() {
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  }
}

bool permissions_can_hold() { return geteuid() != 0 || prctl(PR_CAPBSET_READ, CAP_SETPCAP, 0, 0, 0) == 1; }

testsupport::SplitRun as_user(const std::vector<std::string>& argv, const std::string& input = "",
                              const std::map<std::string, std::string>& env = {}) {
  return testsupport::run_split(argv, input, env, as_ordinary_user);
}

std::vector<std::string> benchresults_argv(const std::string& store, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BENCHRESULTS_PATH, "--store", store};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void make_read_only(const fs::path& folder, bool folder_too) {
  for (const auto& entry : fs::directory_iterator(folder)) chmod(entry.path().c_str(), 0444);
  if (folder_too) chmod(folder.c_str(), 0555);
}

// A store the user may only read, in a folder the user may only read, is listed, shown,
// followed and exported as it is: closed cleanly, left with its write-ahead log by a
// writer that did not close it, and a read-only file in a folder the user may write.
TEST_F(ResultsRecording, ReadOnlyStoresAreReadWhereNothingMayBeWritten) {
  if (!permissions_can_hold()) GTEST_SKIP() << "root that cannot give up its file-permission override";
  ASSERT_EQ(diagnostics("", "7\n26,0\n99\n").status, 0);
  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 2u);
  const std::vector<std::vector<std::string>> reads = {
      {"list"},
      {"show", runs[0].id.substr(0, 8)},
      {"trend", "Offset DAC POS Gain"},
      {"export", runs[1].id, "--format", "json"},
  };
  fs::create_directories("closed");
  fs::copy_file(DEFAULT_RESULTS_PATH, "closed/results.sqlite");
  fs::create_directories("file-only");
  fs::copy_file(DEFAULT_RESULTS_PATH, "file-only/results.sqlite");
  // A second session while a reader holds the store open: its runs are in the log only.
  fs::create_directories("logged");
  {
    OpenReader reader(DEFAULT_RESULTS_PATH);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(diagnostics("", "7\n99\n").status, 0);
    for (const char* file : {"results.sqlite", "results.sqlite-wal", "results.sqlite-shm"}) {
      fs::copy_file(fs::path("data") / file, fs::path("logged") / file);
    }
  }
  ASSERT_GT(fs::file_size("logged/results.sqlite-wal"), 0u);

  struct Case {
    const char* folder;
    bool folder_read_only;
    std::string like;  // the writable store that holds the same runs
  };
  fs::copy("data", "all");  // the three runs, for what the log copy must show
  const Case cases[] = {
      {"closed", true, "closed-original"},
      {"logged", true, "all"},
      {"file-only", false, "closed-original"},
  };
  fs::create_directories("closed-original");
  fs::copy_file("closed/results.sqlite", "closed-original/results.sqlite");
  for (const Case& c : cases) {
    make_read_only(c.folder, c.folder_read_only);
    for (const std::vector<std::string>& read : reads) {
      SCOPED_TRACE(std::string(c.folder) + ": " + read[0]);
      testsupport::SplitRun expected = as_user(benchresults_argv(c.like + "/results.sqlite", read));
      testsupport::SplitRun got = as_user(benchresults_argv(std::string(c.folder) + "/results.sqlite", read));
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.output, expected.output);
      EXPECT_FALSE(got.output.empty());
    }
    chmod(c.folder, 0755);  // for the folder's removal
  }
}

struct UnwritableCase {
  const char* name;
  void (*spoil)();     // makes data/results.sqlite a store that cannot be written
  bool in_temporary;   // the fallback goes to the temporary folder (else beside the store)
  const char* reason;  // why the store refused the run
};

void corrupt_store() {
  std::ofstream("data/results.sqlite", std::ios::binary) << std::string(8192, 'x');
}
void read_only_file() { chmod("data/results.sqlite", 0444); }
void read_only_folder() { chmod("data", 0555); }

// A run the store cannot take is kept in a fallback store named on standard error in one
// line (benchtool's status stays 0), read there as any store, and imported into a store.
TEST_F(ResultsRecording, RunTheStoreRefusesIsKeptInAFallbackAndImported) {
  if (!permissions_can_hold()) GTEST_SKIP() << "root that cannot give up its file-permission override";
  const UnwritableCase cases[] = {
      {"corrupt", corrupt_store, false, "file is not a database"},
      {"read-only file", read_only_file, false, "attempt to write a readonly database"},
      {"read-only folder", read_only_folder, true, "attempt to write a readonly database"},
  };
  for (const UnwritableCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(diagnostics("", "7\n99\n").status, 0);  // a store with a run
    c.spoil();
    testsupport::SplitRun session =
        as_user(stoptest::under_benchsim(""), "7\n99\n", {{"BENCHSOURCE_EVENTS", "events.jsonl"}});
    chmod("data", 0755);
    EXPECT_EQ(session.status, 0);
    EXPECT_NE(session.output.find("BASIC TESTING HAS PASSED\n"), std::string::npos);

    ASSERT_GT(session.error.size(), 49u) << session.error;
    std::string run_id = session.error.substr(17, 36);  // "benchsource: run ID ..."
    std::string fallback = c.in_temporary
                               ? (fs::temp_directory_path() / ("benchsource-run-" + run_id + ".sqlite")).string()
                               : "data/results.fallback.sqlite";
    EXPECT_EQ(session.error, "benchsource: run " + run_id + " not recorded (data/results.sqlite: " + c.reason +
                                 "); kept in " + fallback + " (benchresults import " + fallback +
                                 " copies it to a store)\n");
    EXPECT_NE(testsupport::read_file("events.jsonl").find("\"event\":\"run_end\""), std::string::npos);
    EXPECT_NE(testsupport::read_file("events.jsonl").find("\"record\":\"spool\""), std::string::npos);

    testsupport::SplitRun shown = as_user(benchresults_argv(fallback, {"show", run_id}));
    EXPECT_EQ(shown.status, 0) << shown.error;
    EXPECT_EQ(console_result_lines(shown.output), console_result_lines(session.output));
    testsupport::SplitRun imported = as_user(benchresults_argv("imported.sqlite", {"import", fallback}));
    EXPECT_EQ(imported.output, "imported 1 run from " + fallback + "\n");
    EXPECT_EQ(imported.status, 0) << imported.error;
    std::vector<RunRecord> in_store = stored_runs("imported.sqlite");
    ASSERT_EQ(in_store.size(), 1u);
    EXPECT_EQ(in_store[0].id, run_id);
    EXPECT_EQ(as_printed(in_store[0].lines.at(0)), console_result_lines(session.output).at(0));

    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fallback + suffix);
    fs::remove_all("data");
    fs::remove("imported.sqlite");
    fs::remove("events.jsonl");
  }
}

}  // namespace
