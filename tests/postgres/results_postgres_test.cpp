// Recording into a real PostgreSQL server: ctest runs this program inside pg_virtualenv,
// which makes a throw-away cluster and sets PGHOST, PGPORT, PGUSER, PGPASSWORD and
// PGDATABASE (so the URL postgresql:// reaches it) and PGVERSION. The tests stop and
// start that cluster to take the server away before and during a run, and put a proxy
// that stops answering (stalling_proxy.py) between the programs and it.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "results/store/results_store.h"
#include "results/store/schema_facts.h"
#include "support/files.h"
#include "support/process.h"
#include "support/results_session.h"
#include "support/stderr_run.h"

using namespace resultstest;

namespace {

const char* const SERVER = "postgresql://";
const char* const NO_SERVER = "postgresql://127.0.0.1:1/";  // nothing listens there

// "moved N runs to the server" as sync prints it.
std::string moved_text(int runs) { return "moved " + std::to_string(runs) + (runs == 1 ? " run" : " runs") + " to the server\n"; }

std::string kept_text(const std::string& reason, const std::string& id) {
  return "benchsource: " + reason + "; run " + id + " kept in data/results.sqlite until a sync\n";
}

// SQL on the throw-away server, through psql.
void server_sql(const std::string& sql) {
  testsupport::ProcessResult result =
      testsupport::run_process({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql});
  ASSERT_EQ(result.status, 0) << sql;
}

// A program started in the background, its standard output and error kept in files.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::string& input, const std::map<std::string, std::string>& env) {
    static int counter = 0;
    base_ = "started." + std::to_string(counter++);
    std::ofstream(base_ + ".in") << input;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // a group of its own, as a terminal's foreground job
      const std::string paths[] = {base_ + ".in", base_ + ".out", base_ + ".err"};
      for (int fd = 0; fd < 3; ++fd) {
        int file = open(paths[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        close(file);
      }
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  // Ctrl-C at a terminal: SIGINT to every process of the job.
  void interrupt() const { kill(-pid_, SIGINT); }
  testsupport::SplitRun finish() const {
    int status = 0;
    waitpid(pid_, &status, 0);
    testsupport::SplitRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = testsupport::read_file(base_ + ".out");
    run.error = testsupport::read_file(base_ + ".err");
    return run;
  }

 private:
  std::string base_;
  pid_t pid_ = -1;
};

// A diagnostics session under benchsim fed line by line, its standard error kept in a file.
class PipedSession {
 public:
  explicit PipedSession(const std::string& url) {
    int input[2];
    if (pipe(input) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      close(input[0]);
      close(input[1]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("piped.err", "w", stderr);
      setenv("BENCHSOURCE_RESULTS", url.c_str(), 1);
      execl(BENCHSIM_PATH, BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0", nullptr);
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
  }
  bool send(const std::string& text) const {
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The end of the input quits the session: its exit status and standard error.
  testsupport::SplitRun finish() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    testsupport::SplitRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.error = testsupport::read_file("piped.err");
    return run;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// stalling_proxy.py before the throw-away server: it passes `passes` exchanges of each
// connection, then swallows what comes.
class StallingProxy {
 public:
  // With `count`, it also says "connected" for each connection (connections_when_stopped).
  // With `from`, a connection swallows from its first message that holds that text on.
  explicit StallingProxy(int passes, bool count = false, const char* from = nullptr) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::string passed = std::to_string(passes);
      std::vector<const char*> argv = {PYTHON3_PATH, STALLING_PROXY_PATH, "--pass", passed.c_str()};
      if (count) argv.push_back("--count");
      if (from != nullptr) argv.insert(argv.end(), {"--from", from});
      argv.push_back(nullptr);
      execv(PYTHON3_PATH, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(out[1]);
    output_ = fdopen(out[0], "r");
    port_ = next_line();
  }
  ~StallingProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
  }
  std::string url() const { return "postgresql://127.0.0.1:" + port_ + "/"; }
  // Returns once a connection has started to swallow.
  bool swallowing() { return next_line() == "swallowing"; }
  // Stops the proxy: how many connections it took.
  int connections_when_stopped() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    int connections = 0;
    for (std::string line = next_line(); !line.empty(); line = next_line()) connections += line == "connected" ? 1 : 0;
    return connections;
  }

 private:
  std::string next_line() {
    char line[64] = "";
    if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::string port_;
};

// line_listener.py LISTENing on the line's channel: each announcement the server
// delivers, as its payload.
class LineListener {
 public:
  LineListener() {
    int out[2];
    if (std::string(LINE_LISTENER_PYTHON).empty() || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(LINE_LISTENER_PYTHON, LINE_LISTENER_PYTHON, LINE_LISTENER_PATH, "benchsource_line", nullptr);
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    listening_ = next() == "listening";
  }
  ~LineListener() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool listening() const { return listening_; }
  // The announcements heard until `runs` runs have ended (or none came for a long while).
  std::vector<nlohmann::json> until_ended(int runs) {
    std::vector<nlohmann::json> heard;
    for (int ended = 0; ended < runs;) {
      std::string payload = next();
      if (payload.empty()) break;
      EXPECT_LT(payload.size(), 8000u) << payload;
      nlohmann::json announcement = nlohmann::json::parse(payload, nullptr, false);
      EXPECT_FALSE(announcement.is_discarded()) << payload;
      if (announcement.is_discarded()) continue;
      ended += announcement["event"] == "run_end" ? 1 : 0;
      heard.push_back(announcement);
    }
    return heard;
  }

 private:
  // The next line, or "" when none comes within a minute (a bound, not a measure).
  std::string next() {
    for (;;) {
      std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd polled{fd_, POLLIN, 0};
      char chunk[4096];
      ssize_t got = poll(&polled, 1, 60000) == 1 ? read(fd_, chunk, sizeof chunk) : 0;
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  bool listening_ = false;
};

// cluster() builds a string straight from PGVERSION, which must not be null, so the fixture asks
// here before a test can get that far.
bool inside_throwaway_cluster() { return std::getenv("PGVERSION") != nullptr && std::getenv("PGPORT") != nullptr; }

// pg_ctlcluster on the throw-away cluster: "stop" or "start".
void cluster(const std::string& action) {
  std::string version = std::getenv("PGVERSION");
  // Fast mode disconnects clients instead of waiting for them. The fixture's own server_
  // connection is still open at this point, and a stop that waited for clients to leave would wait
  // for this very process.
  testsupport::ProcessResult result =
      testsupport::run_process({"/usr/bin/pg_ctlcluster", version, "regress", action, "-m", "fast"});
  if (action == "start") result = testsupport::run_process({"/usr/bin/pg_ctlcluster", version, "regress", action});
  ASSERT_TRUE(result.status == 0 || action == "start") << "pg_ctlcluster " << action;
}

class PostgresRecording : public ResultsRecording {
 protected:
  void SetUp() override {
    if (!inside_throwaway_cluster()) GTEST_SKIP() << "no PostgreSQL server: pg_virtualenv (postgresql-common) not installed";
    ResultsRecording::SetUp();
    StoreStatus status = StoreStatus::ok;
    std::string error;
    server_ = open_postgres_store(SERVER, &status, &error);
    ASSERT_NE(server_, nullptr) << error;
    // Each test starts from an empty server.
    std::vector<RunSummary> runs;
    ASSERT_EQ(server_->list_runs({}, &runs), StoreStatus::ok);
    for (const RunSummary& run : runs) ASSERT_EQ(server_->delete_run(run.run.id), StoreStatus::ok);
  }
  std::vector<RunSummary> server_runs() {
    StoreStatus status = StoreStatus::ok;
    std::string error;
    std::unique_ptr<ResultsStore> server = open_postgres_store(SERVER, &status, &error);
    std::vector<RunSummary> runs;
    EXPECT_NE(server, nullptr) << error;
    if (server != nullptr) {
      EXPECT_EQ(server->list_runs({}, &runs), StoreStatus::ok);
    }
    return runs;
  }
  std::vector<std::string> local_spool() {
    std::string error;
    std::unique_ptr<ResultsStore> local = open_sqlite_store(DEFAULT_RESULTS_PATH, &error);
    std::vector<std::string> ids;
    EXPECT_NE(local, nullptr) << error;
    if (local != nullptr) {
      EXPECT_EQ(local->spooled_runs(&ids), StoreStatus::ok);
    }
    return ids;
  }
  testsupport::SplitRun sync() {
    return testsupport::run_split({BENCHRESULTS_PATH, "sync"}, "", {{"BENCHSOURCE_RESULTS", SERVER}});
  }
  // benchresults sync twice: the first moves `expected` runs, the second none.
  void sync_moves(int expected) {
    testsupport::ProcessResult first = testsupport::run_process({BENCHRESULTS_PATH, "sync"}, "", {{"BENCHSOURCE_RESULTS", SERVER}});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, "moved " + std::to_string(expected) + (expected == 1 ? " run" : " runs") + " to the server\n");
    testsupport::ProcessResult second = testsupport::run_process({BENCHRESULTS_PATH, "sync"}, "", {{"BENCHSOURCE_RESULTS", SERVER}});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "moved 0 runs to the server\n");
  }
  std::unique_ptr<ResultsStore> server_;
};

TEST_F(PostgresRecording, SessionIsRecordedOnTheServer) {
  testsupport::ProcessResult session =
      diagnostics("--fault minor-gain", "7\n8,10\n99\n", {{"BENCHSOURCE_RESULTS", SERVER}});
  ASSERT_EQ(session.status, 0);
  EXPECT_FALSE(fs::exists(DEFAULT_RESULTS_PATH));  // nothing spooled

  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 2u);
  std::vector<std::string> printed;
  for (const RunSummary& summary : runs) {
    RunRecord run;
    ASSERT_EQ(server_->load_run(summary.run.id, &run), StoreStatus::ok);
    for (const ResultLine& line : run.lines) printed.push_back(as_printed(line));
    if (run.kind == "output") {
      ASSERT_EQ(run.sweeps.size(), 9u);
      EXPECT_EQ(run.sweeps[0].rows(), 125u);
    }
  }
  EXPECT_EQ(printed, console_result_lines(session.output));
  EXPECT_EQ(runs[0].run.verdict, "fail");
  EXPECT_EQ(testsupport::run_process({BENCHRESULTS_PATH, "--store", SERVER, "show", runs[0].run.id}).status, 1);
  EXPECT_EQ(testsupport::run_process({BENCHRESULTS_PATH, "--store", SERVER, "show", runs[1].run.id}).status, 0);
}

TEST_F(PostgresRecording, OutsideTextIsStoredVerbatim) {
  RunRecord run;
  run.id = "00000000-0000-4000-8000-00000000000a";
  run.started = run.ended = "2026-01-01T00:00:00.000Z";
  run.kind = "basic";
  run.verdict = VERDICT_FAIL;
  run.firmware[2] = "1.0'); DROP TABLE run; -- \"quoted\" $1 \\";
  run.unit = "' OR '1'='1";
  ResultLine line;
  line.position = 1;
  line.name = "it's \"named\"";
  line.value = std::nan("");
  line.low = -1.0;
  line.high = 1.0 / 3.0;
  run.lines.push_back(line);
  ASSERT_EQ(server_->write_run(run, false), StoreStatus::ok);
  ASSERT_EQ(server_->write_run(run, false), StoreStatus::ok);  // kept once
  RunRecord back;
  ASSERT_EQ(server_->load_run(run.id, &back), StoreStatus::ok);
  EXPECT_EQ(back.firmware[2], run.firmware[2]);
  EXPECT_EQ(back.unit, run.unit);
  ASSERT_EQ(back.lines.size(), 1u);
  EXPECT_EQ(back.lines[0].name, line.name);
  EXPECT_TRUE(std::isnan(back.lines[0].value));
  EXPECT_EQ(back.lines[0].high, line.high);
}

TEST_F(PostgresRecording, ServerDownBeforeTheRunSpoolsAndSyncMovesItOnce) {
  cluster("stop");
  testsupport::ProcessResult session = diagnostics("", "7\n99\n", {{"BENCHSOURCE_RESULTS", SERVER}});
  // The server comes back before the first ASSERT, so a failed session does not leave it down for
  // the tests that follow.
  cluster("start");
  ASSERT_EQ(session.status, 0);
  std::vector<std::string> spooled = local_spool();
  ASSERT_EQ(spooled.size(), 1u);
  sync_moves(1);
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 1u);
  // A run keeps its id when it moves from the spool to the server, which is how the two can be
  // matched.
  EXPECT_EQ(runs[0].run.id, spooled[0]);
  EXPECT_EQ(runs[0].line_count, 53);
  EXPECT_TRUE(local_spool().empty());
}

TEST_F(PostgresRecording, ServerStoppedDuringTheRunSpoolsAndSyncMovesItOnce) {
  // A paced output voltage test takes seconds; the server goes once its readings flow.
  std::string log = (folder_ / "sim.log").string();
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t sim = fork();
  if (sim == 0) {
    dup2(input[0], STDIN_FILENO);
    // The child must drop its copy of the write end. Otherwise the pipe would still have a writer
    // after the parent closes its own, and the program would never see the end of its input.
    close(input[1]);
    std::freopen("/dev/null", "w", stdout);
    setenv("BENCHSOURCE_RESULTS", SERVER, 1);
    execl(BENCHSIM_PATH, BENCHSIM_PATH, "--pace", "--log", log.c_str(), "--", BENCHTOOL_PATH, "-b", "0", nullptr);
    // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  close(input[0]);
  ASSERT_EQ(write(input[1], "8,0\n", 4), 4);
  // At most 6000 waits of 10 ms, about a minute; after that the test goes on and the checks below
  // decide.
  for (int tries = 0; tries < 6000; ++tries) {  // waits for progress, never judges its speed
    if (testsupport::read_file(log).find("METER W TARM SGL") != std::string::npos) break;
    usleep(10000);
  }
  cluster("stop");
  close(input[1]);  // the end of the input quits after the run
  int status = -1;
  // The program must be gone before the server returns, or it could still record there and leave
  // nothing in the spool. If waitpid fails, status stays -1, which WIFEXITED does not accept as a
  // normal exit.
  waitpid(sim, &status, 0);
  cluster("start");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(local_spool().size(), 1u);
  sync_moves(1);
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run.kind, "output");
  EXPECT_EQ(runs[0].line_count, 4);
}

// A server that takes the connection and then never answers: at the schema's set-up,
// at its version, at the run. The run ends within the bound, kept locally with one line.
TEST_F(PostgresRecording, StalledServerRunIsKeptLocallyWithinTheBound) {
  for (int passes : {0, 1, 2}) {
    SCOPED_TRACE("exchanges passed: " + std::to_string(passes));
    StallingProxy proxy(passes);
    testsupport::SplitRun session =
        testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                               {{"BENCHSOURCE_RESULTS", proxy.url()}, {"BENCHSOURCE_RESULTS_TIMEOUT", "1"}});
    EXPECT_EQ(session.status, 0);
    std::vector<std::string> spooled = local_spool();
    ASSERT_EQ(spooled.size(), 1u);
    EXPECT_EQ(session.error, kept_text("server not reached (no answer from the server in 1 s)", spooled[0]));
    sync_moves(1);
    fs::remove_all("data");
  }
  EXPECT_EQ(server_runs().size(), 3u);
}

// Ctrl-C while the server does not answer: the wait ends at once, the run is kept
// locally, and the program exits as stopped by the signal.
TEST_F(PostgresRecording, InterruptDuringTheStallKeepsTheRunLocally) {
  StallingProxy proxy(2);
  Started session({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                  {{"BENCHSOURCE_RESULTS", proxy.url()}, {"BENCHSOURCE_RESULTS_TIMEOUT", "600"}});
  ASSERT_TRUE(proxy.swallowing());
  session.interrupt();
  testsupport::SplitRun ended = session.finish();
  EXPECT_EQ(ended.status, 130);
  std::vector<std::string> spooled = local_spool();
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(ended.error, kept_text("server not reached (stopped while waiting for the server)", spooled[0]));
  sync_moves(1);
}

// A run the server refuses is kept as refused; a sync moves the runs around it and keeps
// it with its reason until the server takes it.
TEST_F(PostgresRecording, RefusedRunStaysAndSyncMovesTheOthers) {
  server_sql("ALTER TABLE run ADD CONSTRAINT refuses_unit CHECK (unit <> 'refused')");
  const char* const refusal = R"(ERROR: new row for relation "run" violates check constraint "refuses_unit")";
  auto session = [&](const char* unit, const char* store) {
    return testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                                  {{"BENCHSOURCE_RESULTS", store}, {"BENCHSOURCE_UNIT", unit}});
  };
  EXPECT_EQ(session("good 1", NO_SERVER).status, 0);
  testsupport::SplitRun refused = session("refused", SERVER);
  EXPECT_EQ(session("good 2", NO_SERVER).status, 0);
  std::vector<std::string> spooled = local_spool();
  ASSERT_EQ(spooled.size(), 3u);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.error, kept_text(std::string("server refused the run (") + refusal + ")", spooled[1]));

  testsupport::SplitRun synced = sync();
  EXPECT_EQ(synced.status, 1);
  EXPECT_EQ(synced.output, moved_text(2));
  EXPECT_EQ(synced.error, "benchsource: benchresults: run " + spooled[1] + " not moved: the server refused it (" + refusal + ")\n");
  EXPECT_EQ(local_spool(), std::vector<std::string>{spooled[1]});
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].run.unit, "good 1");
  EXPECT_EQ(runs[1].run.unit, "good 2");

  server_sql("ALTER TABLE run DROP CONSTRAINT refuses_unit");
  sync_moves(1);
  EXPECT_EQ(server_runs().size(), 3u);
}

// Whatever bytes the operator's settings hold, the server takes the run, recorded there
// or moved by a sync: a valid UTF-8 text as it is, a byte outside valid UTF-8 as \xHH.
// The local store keeps the bytes as given.
TEST_F(PostgresRecording, TextsTheServerCannotHoldAreEscapedThere) {
  struct Case {
    const char* given;
    const char* on_server;
  };
  const Case cases[] = {
      {"SN 42", "SN 42"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7"},
      {"tab\tbell\x07 esc\x1b[0m", "tab\tbell\x07 esc\x1b[0m"},  // control characters stay
      {"\xff", "\\xff"},
      {"SN\xff\xfe" "42", "SN\\xff\\xfe42"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"lone \x80 cont", "lone \\x80 cont"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"past \xf4\x90\x80\x80", "past \\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_server);
    auto session = [&](const char* store) {
      return testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                                    {{"BENCHSOURCE_RESULTS", store}, {"BENCHSOURCE_UNIT", c.given},
                                     {"BENCHSOURCE_OPERATOR", c.given}});
    };
    testsupport::SplitRun recorded = session(SERVER);
    EXPECT_EQ(recorded.status, 0);
    EXPECT_EQ(recorded.error, "");
    EXPECT_EQ(session(NO_SERVER).status, 0);
    std::vector<RunRecord> local = stored_runs();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].unit, c.given);
    EXPECT_EQ(local[0].operator_name, c.given);
    sync_moves(1);
    std::vector<RunSummary> on_server = server_runs();
    ASSERT_EQ(on_server.size(), 2u);
    for (const RunSummary& run : on_server) {
      EXPECT_EQ(run.run.unit, c.on_server);
      EXPECT_EQ(run.run.operator_name, c.on_server);
      ASSERT_EQ(server_->delete_run(run.run.id), StoreStatus::ok);
    }
    fs::remove_all("data");
  }
}

// Two syncs at once: each run moves once, by one of them, and each says how many it moved.
TEST_F(PostgresRecording, ConcurrentSyncsMoveEachRunOnce) {
  constexpr int RUNS = 20;
  std::string input;
  for (int i = 0; i < RUNS; ++i) input += "7\n";
  ASSERT_EQ(diagnostics("", input + "99\n", {{"BENCHSOURCE_RESULTS", NO_SERVER}}).status, 0);
  ASSERT_EQ(local_spool().size(), static_cast<std::size_t>(RUNS));
  Started first({BENCHRESULTS_PATH, "sync"}, "", {{"BENCHSOURCE_RESULTS", SERVER}});
  Started second({BENCHRESULTS_PATH, "sync"}, "", {{"BENCHSOURCE_RESULTS", SERVER}});
  int moved = 0;
  for (const testsupport::SplitRun& synced : {first.finish(), second.finish()}) {
    EXPECT_EQ(synced.status, 0);
    EXPECT_EQ(synced.error, "");
    std::smatch count;
    ASSERT_TRUE(std::regex_match(synced.output, count, std::regex("moved ([0-9]+) runs? to the server\n")))
        << synced.output;
    moved += std::stoi(count[1]);
    EXPECT_EQ(synced.output, moved_text(std::stoi(count[1])));
  }
  EXPECT_EQ(moved, RUNS);
  EXPECT_EQ(server_runs().size(), static_cast<std::size_t>(RUNS));
  EXPECT_TRUE(local_spool().empty());
}

// A server store of schema version 1 (no failed_readings column) is brought to the latest
// version by the next bench that connects, in the transaction that makes sure of the schema: its
// runs are kept, with no failed readings, and the new run carries its count.
TEST_F(PostgresRecording, AVersionOneStoreIsMigratedByTheNextBench) {
  ASSERT_EQ(diagnostics("", "4,2,1\n99\n", {{"BENCHSOURCE_RESULTS", SERVER}}).status, 0);
  auto psql = [](const std::string& sql) {
    return testsupport::run_process({"/usr/bin/psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql});
  };
  ASSERT_EQ(psql("BEGIN; ALTER TABLE run DROP COLUMN failed_readings; UPDATE schema_version SET version = 1; COMMIT")
                .status,
            0);
  ASSERT_EQ(diagnostics("--meter-fault nul", "4,2,1\n99\n", {{"BENCHSOURCE_RESULTS", SERVER}}).status, 0);
  EXPECT_EQ(psql("SELECT version FROM schema_version").output, std::to_string(SCHEMA_VERSION) + "\n");
  EXPECT_EQ(psql("SELECT failed_readings FROM run ORDER BY started").output, "0\n3\n");
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 2u);
  RunRecord dead;
  ASSERT_EQ(server_->load_run(runs[1].run.id, &dead), StoreStatus::ok);
  EXPECT_EQ(dead.verdict, VERDICT_INCOMPLETE);
  EXPECT_EQ(dead.failed_readings, 3);
}

// A server store of version 3 holds its times as text; the next program that opens it makes
// them timestamptz, and every reading command prints and exports them as it did from a new
// store (which holds timestamptz from the start), byte for byte.
TEST_F(PostgresRecording, AVersionThreeStoresTimesBecomeTimestampsReadAsBefore) {
  ASSERT_EQ(diagnostics("--fault minor-gain", "7\n4,2,1\n99\n", {{"BENCHSOURCE_RESULTS", SERVER}}).status, 0);
  auto psql = [](const std::string& sql) {
    return testsupport::run_process({"/usr/bin/psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql}).output;
  };
  const std::string TYPES =
      "SELECT string_agg(data_type, ',' ORDER BY column_name) FROM information_schema.columns"
      " WHERE table_schema = current_schema() AND table_name = 'run' AND column_name IN ('started', 'ended')";
  const std::string TIMESTAMPS = "timestamp with time zone,timestamp with time zone\n";
  EXPECT_EQ(psql(TYPES), TIMESTAMPS);
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 2u);
  auto readings = [&] {
    std::vector<std::string> outputs;
    for (std::vector<std::string> command :
         {std::vector<std::string>{"list"}, {"list", "--since", runs[1].run.started}, {"show", runs[0].run.id},
          {"export", runs[0].run.id, "--format", "json"}, {"export", runs[1].run.id, "--format", "junit"},
          {"trend", "Offset DAC POS Gain"}}) {
      command.insert(command.begin(), {BENCHRESULTS_PATH, "--store", SERVER});
      outputs.push_back(testsupport::run_process(command).output);
    }
    return outputs;
  };
  std::vector<std::string> fresh = readings();
  ASSERT_EQ(fresh.size(), 6u);
  EXPECT_TRUE(std::regex_search(fresh[0], std::regex("\n20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " +
                                                     runs[0].run.id)))
      << fresh[0];
  EXPECT_EQ(fresh[1].find(runs[0].run.id), std::string::npos) << fresh[1];
  EXPECT_NE(fresh[1].find(runs[1].run.id), std::string::npos) << fresh[1];
  EXPECT_NE(fresh[3].find("\"started\": \"" + runs[0].run.started + "\""), std::string::npos) << fresh[3];

  const std::string ISO = "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'";
  psql("BEGIN; ALTER TABLE run ALTER COLUMN started TYPE text USING to_char(started AT TIME ZONE 'UTC', " + ISO +
       "), ALTER COLUMN ended TYPE text USING to_char(ended AT TIME ZONE 'UTC', " + ISO +
       "); DROP INDEX run_kind_period; UPDATE schema_version SET version = 3; COMMIT");
  EXPECT_EQ(psql(TYPES), "text,text\n");
  EXPECT_EQ(psql("SELECT started || ' ' || ended FROM run ORDER BY started"),
            runs[0].run.started + " " + runs[0].run.ended + "\n" + runs[1].run.started + " " + runs[1].run.ended + "\n");
  EXPECT_EQ(readings(), fresh);  // the first of them migrates the store
  EXPECT_EQ(psql(TYPES), TIMESTAMPS);
  EXPECT_EQ(psql("SELECT version FROM schema_version"), std::to_string(SCHEMA_VERSION) + "\n");
  EXPECT_EQ(psql("SELECT count(*) FROM pg_indexes WHERE indexname = 'run_kind_period'"), "1\n");
}

// The day sums of the lines on a server are what the runs' writes made them, and after a
// run's delete what its remaining runs make: the migration to version 6 (by the next
// program that opens the store) makes the same from the runs, and the figures read the same.
TEST_F(PostgresRecording, EachLinesDaySumsAreThoseTheMigrationMakesOfTheRuns) {
  ASSERT_EQ(diagnostics("", "7\n7\n99\n", {{"BENCHSOURCE_RESULTS", SERVER}}).status, 0);
  auto psql = [](const std::string& sql) {
    return testsupport::run_process({"/usr/bin/psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql}).output;
  };
  auto stats = [] { return testsupport::run_process({BENCHRESULTS_PATH, "--store", SERVER, "stats"}).output; };
  const std::string LINE_DAYS =
      "SELECT concat_ws('|', kind, day, station, shard, name, occurrence, coalesce(low::text, '-'), coalesce(high::text, '-'),"
      " value_count, value_sum, square_sum, value_min, value_max) FROM line_day ORDER BY 1";
  // The store set back to version 5, then read: the sums the migration makes.
  auto migrated = [&](const std::string& figures) {
    psql("BEGIN; DROP TABLE line_day; UPDATE schema_version SET version = 5; COMMIT");
    EXPECT_EQ(stats(), figures);
    EXPECT_EQ(psql("SELECT version FROM schema_version"), std::to_string(SCHEMA_VERSION) + "\n");
    return psql(LINE_DAYS);
  };
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 2u);
  // The second run written anew with an id whose first digit puts it in another row of
  // each line's day than the first.
  RunRecord moved;
  ASSERT_EQ(server_->load_run(runs[1].run.id, &moved), StoreStatus::ok);
  ASSERT_EQ(server_->delete_run(moved.id), StoreStatus::ok);
  moved.id[0] = runs[0].run.id[0] == '0' ? '1' : '0';
  ASSERT_EQ(server_->write_run(moved, false), StoreStatus::ok);

  const std::string both = stats();
  const std::string written = psql(LINE_DAYS);
  // How many values each line's rows of a day sum and in how many rows.
  const std::string COUNTS = "SELECT DISTINCT sum(value_count) || ' in ' || count(*) FROM line_day"
                             " GROUP BY kind, day, station, name, occurrence, low, high";
  ASSERT_EQ(psql(COUNTS), "2 in 2\n");  // a row a run
  EXPECT_EQ(migrated(both), written);

  ASSERT_EQ(server_->delete_run(runs[0].run.id), StoreStatus::ok);
  const std::string remaining = psql(LINE_DAYS);
  EXPECT_EQ(psql(COUNTS), "1 in 1\n");
  EXPECT_EQ(std::count(remaining.begin(), remaining.end(), '\n') * 2, std::count(written.begin(), written.end(), '\n'));
  const std::string one = stats();
  EXPECT_NE(one, both);
  EXPECT_EQ(migrated(one), remaining);
}

// A session of several runs records them all over one connection, the schema made sure
// of once.
TEST_F(PostgresRecording, SessionOfRunsUsesOneConnection) {
  StallingProxy proxy(1000000, true);  // passes everything, counts the connections
  testsupport::SplitRun session = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"},
                                                         "7\n7\n8,10\n99\n", {{"BENCHSOURCE_RESULTS", proxy.url()}});
  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.error, "");
  EXPECT_EQ(proxy.connections_when_stopped(), 1);
  EXPECT_EQ(server_runs().size(), 3u);
  EXPECT_FALSE(fs::exists(DEFAULT_RESULTS_PATH));
}

// The server restarted between two runs of a session closes the kept connection: the
// next run opens a new one and goes to the server. A server stopped there keeps the
// next run locally, with the one line.
TEST_F(PostgresRecording, ServerGoneBetweenRunsIsReconnectedOnceOrSpooled) {
  for (bool restarted : {true, false}) {
    SCOPED_TRACE(restarted ? "restarted" : "stopped");
    PipedSession session(SERVER);
    ASSERT_TRUE(session.send("7\n"));
    for (int tries = 0; tries < 6000 && server_runs().empty(); ++tries) usleep(10000);  // waits, never judges speed
    ASSERT_EQ(server_runs().size(), 1u);
    cluster("stop");
    if (restarted) cluster("start");
    ASSERT_TRUE(session.send("7\n99\n"));
    testsupport::SplitRun ended = session.finish();
    if (!restarted) cluster("start");
    EXPECT_EQ(ended.status, 0);
    std::vector<std::string> spooled = local_spool();
    if (restarted) {
      EXPECT_EQ(ended.error, "");
      EXPECT_TRUE(spooled.empty());
      EXPECT_EQ(server_runs().size(), 2u);
    } else {
      ASSERT_EQ(spooled.size(), 1u);
      EXPECT_TRUE(std::regex_match(ended.error, std::regex("benchsource: server not reached \\([^\n]+\\); run " +
                                                           spooled[0] + " kept in data/results\\.sqlite until a sync\n")))
          << ended.error;
      sync_moves(1);
      EXPECT_EQ(server_runs().size(), 2u);
    }
    StoreStatus status = StoreStatus::ok;
    std::string error;
    server_ = open_postgres_store(SERVER, &status, &error);  // the fixture's went with the server
    ASSERT_NE(server_, nullptr) << error;
    for (const RunSummary& run : server_runs()) ASSERT_EQ(server_->delete_run(run.run.id), StoreStatus::ok);
    fs::remove_all("data");
  }
}

// Without a loadable libpq a PostgreSQL store is a server not reached: the run is kept
// locally, with the one line that says why.
TEST_F(PostgresRecording, MissingClientLibraryKeepsTheRunLocally) {
  fs::create_directories("nolibpq");
  std::ofstream("nolibpq/libpq.so.5").flush();  // not a library: dlopen refuses it
  std::string folder = fs::absolute("nolibpq").string();
  std::string reason = "PostgreSQL client library not loaded: " + folder + "/libpq.so.5: file too short";
  testsupport::SplitRun session = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                                                         {{"BENCHSOURCE_RESULTS", SERVER}, {"LD_LIBRARY_PATH", folder}});
  EXPECT_EQ(session.status, 0);
  std::vector<std::string> spooled = local_spool();
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(session.error, kept_text("server not reached (" + reason + ")", spooled[0]));
  testsupport::SplitRun listed = testsupport::run_split({BENCHRESULTS_PATH, "--store", SERVER, "list"}, "",
                                                        {{"LD_LIBRARY_PATH", folder}});
  EXPECT_NE(listed.status, 0);
  EXPECT_EQ(listed.error, "benchsource: benchresults: " + reason + "\n");
  sync_moves(1);
}

// The line: with BENCHSOURCE_LINE=on, each run announces its start, its progress and its
// verdict on the server's benchsource_line channel, and the run's own output is what it
// is without.
class LineOfStations : public PostgresRecording {
 protected:
  void SetUp() override {
    PostgresRecording::SetUp();
    if (!IsSkipped() && std::string(LINE_LISTENER_PYTHON).empty()) GTEST_SKIP() << "no python3 with psycopg2";
  }
  static std::map<std::string, std::string> announced(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> with = env;
    with["BENCHSOURCE_LINE"] = "on";
    return with;
  }
};

TEST_F(LineOfStations, EachRunIsHeardFromItsStartToItsVerdict) {
  LineListener line;
  ASSERT_TRUE(line.listening());
  const std::vector<std::string> argv = {BENCHSIM_PATH, "--fault", "minor-gain", "--", BENCHRUN_PATH, "-b", "0",
                                         "--unit", "SN-L", "--plan", "basic,output:0"};
  const std::map<std::string, std::string> env = {{"BENCHSOURCE_RESULTS", SERVER}, {"BENCHSOURCE_STATION", "line-7"},
                                                  {"BENCHSOURCE_OPERATOR", "ada"}};
  testsupport::SplitRun heard_run = testsupport::run_split(argv, "", announced(env));
  std::vector<nlohmann::json> heard = line.until_ended(2);
  testsupport::SplitRun quiet_run = testsupport::run_split(argv, "", env);
  EXPECT_EQ(heard_run.status, 1);  // the basic tests fail on that board
  EXPECT_EQ(heard_run.status, quiet_run.status);
  EXPECT_EQ(heard_run.output, quiet_run.output);
  EXPECT_EQ(heard_run.error, "");

  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 4u);  // both sessions' basic and output runs
  std::map<std::string, RunSummary> stored;
  for (const RunSummary& run : runs) stored[run.run.id] = run;
  ASSERT_FALSE(heard.empty());
  std::vector<std::string> order;  // each run's id, as its announcements come
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const nlohmann::json& a = heard[i];
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(a["v"], 1);
    EXPECT_EQ(a["station"], "line-7");
    EXPECT_EQ(a["unit"], "SN-L");
    EXPECT_EQ(a["operator"], "ada");
    std::string id = a["run"];
    ASSERT_EQ(stored.count(id), 1u);
    const RunSummary& run = stored[id];
    EXPECT_EQ(a["kind"], run.run.kind);
    EXPECT_EQ(a["started"], run.run.started);
    EXPECT_LE(a["done"].get<std::int64_t>(), a["due"].get<std::int64_t>());
    std::string event = a["event"];
    if (order.empty() || order.back() != id) {
      EXPECT_EQ(event, "run_begin");  // a run's first word is its start, after the last run's end
      EXPECT_TRUE(order.empty() || heard[i - 1]["event"] == "run_end");
      order.push_back(id);
    }
    if (event == "run_end") {
      EXPECT_EQ(a["state"], "done");
      EXPECT_EQ(a["verdict"], run.run.verdict);
      EXPECT_EQ(a["ended"], run.run.ended);
      EXPECT_EQ(a["lines"], run.line_count);
      EXPECT_EQ(a["failed"], run.failed_count);
      EXPECT_EQ(a["record"], "store");
    } else {
      EXPECT_EQ(a["state"], "running");
      EXPECT_TRUE(event == "run_begin" || event == "progress") << event;
    }
  }
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(stored[order[0]].run.kind, "basic");
  EXPECT_EQ(heard.back()["event"], "run_end");
  EXPECT_EQ(heard.back()["verdict"], "pass");  // the offset voltage passes on that board
  bool progressed = false;
  for (const nlohmann::json& a : heard) progressed = progressed || (a["event"] == "progress" && a["done"] > 0);
  EXPECT_TRUE(progressed);
}

// Texts from the operator's settings go out valid UTF-8 as the server keeps them (a
// byte outside it as \xHH), control characters escaped by JSON, each cut to 120 bytes
// at a character's start, so that no announcement nears the server's 8000 bytes.
TEST_F(LineOfStations, OutsideTextsAreAnnouncedSafeAndBounded) {
  struct Case {
    std::string given;
    std::string announced;
  };
  const std::string euro = "\xe2\x82\xac";
  const Case cases[] = {
      {"caf\xc3\xa9 tab\tbell\x07 \"quoted\" \\", "caf\xc3\xa9 tab\tbell\x07 \"quoted\" \\"},
      {"SN\xff\xfe" "42", "SN\\xff\\xfe42"},
      {std::string(300, 'x'), std::string(120, 'x')},
      {std::string(118, 'x') + euro, std::string(118, 'x')},  // the euro sign would end past 120
      {std::string(5000, '\x01'), std::string(120, '\x01')},
  };
  LineListener line;
  ASSERT_TRUE(line.listening());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced.substr(0, 20));
    testsupport::SplitRun session = testsupport::run_split(
        {BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
        announced({{"BENCHSOURCE_RESULTS", SERVER}, {"BENCHSOURCE_UNIT", c.given}, {"BENCHSOURCE_OPERATOR", c.given},
                   {"BENCHSOURCE_STATION", c.given}}));
    EXPECT_EQ(session.status, 0);
    std::vector<nlohmann::json> heard = line.until_ended(1);
    ASSERT_FALSE(heard.empty());
    for (const nlohmann::json& a : heard) {
      EXPECT_EQ(a["unit"], c.announced);
      EXPECT_EQ(a["operator"], c.announced);
      EXPECT_EQ(a["station"], c.announced);
    }
  }
}

// A server that stops answering the announcements, or one not there at all: the run
// ends as it does without the line, its record where it would go. A server that took
// the runs but not their announcements gets one line on standard error; one not reached
// is told by the store's own line only. The store's wait is long here: a run that waited
// for its announcements would not end within the test's time.
TEST_F(LineOfStations, AServerThatStopsAnsweringNeverHoldsTheRun) {
  const std::regex one_line("benchsource: line: [0-9]+ announcements? not sent to the server \\([^\n]+\\)\n");
  for (bool reached : {true, false}) {
    SCOPED_TRACE(reached ? "announcements swallowed" : "no server");
    StallingProxy proxy(1000000, false, "pg_notify");
    std::map<std::string, std::string> env = {{"BENCHSOURCE_RESULTS", reached ? proxy.url() : NO_SERVER},
                                              {"BENCHSOURCE_RESULTS_TIMEOUT", "600"}};
    const std::vector<std::string> argv = {BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"};
    testsupport::SplitRun heard_run = testsupport::run_split(argv, "7\n99\n", announced(env));
    testsupport::SplitRun quiet_run = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                                                             {{"BENCHSOURCE_RESULTS", "off"}});
    EXPECT_EQ(heard_run.status, quiet_run.status);
    EXPECT_EQ(heard_run.output, quiet_run.output);
    if (reached) {
      EXPECT_TRUE(proxy.swallowing());
      EXPECT_TRUE(std::regex_match(heard_run.error, one_line)) << heard_run.error;
      EXPECT_EQ(server_runs().size(), 1u);
      EXPECT_FALSE(fs::exists(DEFAULT_RESULTS_PATH));
    } else {
      std::vector<std::string> spooled = local_spool();
      ASSERT_EQ(spooled.size(), 1u);
      EXPECT_TRUE(std::regex_match(heard_run.error, std::regex("benchsource: server not reached \\([^\n]+\\); run " +
                                                               spooled[0] + " kept in data/results\\.sqlite until a sync\n")))
          << heard_run.error;
    }
  }
}

// The server restarted between two runs of a session closes the announcer's connection:
// the next run's announcements go over a new one, all of them, and nothing is said.
TEST_F(LineOfStations, AServerRestartedBetweenRunsHearsTheNextRunWhole) {
  setenv("BENCHSOURCE_LINE", "on", 1);  // for the session started below
  PipedSession session(SERVER);
  unsetenv("BENCHSOURCE_LINE");
  {
    LineListener line;
    ASSERT_TRUE(line.listening());
    ASSERT_TRUE(session.send("7\n"));
    ASSERT_EQ(line.until_ended(1).back()["event"], "run_end");
  }
  cluster("stop");
  cluster("start");
  LineListener line;
  ASSERT_TRUE(line.listening());
  ASSERT_TRUE(session.send("7\n99\n"));
  std::vector<nlohmann::json> heard = line.until_ended(1);
  testsupport::SplitRun ended = session.finish();
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.error, "");
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front()["event"], "run_begin");
  EXPECT_EQ(heard.back()["event"], "run_end");
  EXPECT_EQ(heard.back()["verdict"], "pass");
  EXPECT_EQ(heard.back()["record"], "store");
  StoreStatus status = StoreStatus::ok;
  std::string error;
  server_ = open_postgres_store(SERVER, &status, &error);  // the fixture's went with the server
  ASSERT_NE(server_, nullptr) << error;
}

}  // namespace
