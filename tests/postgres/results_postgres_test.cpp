// Recording into a real PostgreSQL server: ctest runs this program inside pg_virtualenv,
// which makes a throw-away cluster and sets PGHOST, PGPORT, PGUSER, PGPASSWORD and
// PGDATABASE (so the URL postgresql:// reaches it) and PGVERSION. The tests stop and
// start that cluster to take the server away before and during a run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "results/store/results_store.h"
#include "support/files.h"
#include "support/process.h"
#include "support/results_session.h"

using namespace resultstest;

namespace {

const char* const SERVER = "postgresql://";

bool inside_throwaway_cluster() { return std::getenv("PGVERSION") != nullptr && std::getenv("PGPORT") != nullptr; }

// pg_ctlcluster on the throw-away cluster: "stop" or "start".
void cluster(const std::string& action) {
  std::string version = std::getenv("PGVERSION");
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
  cluster("start");
  ASSERT_EQ(session.status, 0);
  std::vector<std::string> spooled = local_spool();
  ASSERT_EQ(spooled.size(), 1u);
  sync_moves(1);
  std::vector<RunSummary> runs = server_runs();
  ASSERT_EQ(runs.size(), 1u);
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
    close(input[1]);
    std::freopen("/dev/null", "w", stdout);
    setenv("BENCHSOURCE_RESULTS", SERVER, 1);
    execl(BENCHSIM_PATH, BENCHSIM_PATH, "--pace", "--log", log.c_str(), "--", BENCHTOOL_PATH, "-b", "0", nullptr);
    _exit(127);
  }
  close(input[0]);
  ASSERT_EQ(write(input[1], "8,0\n", 4), 4);
  for (int tries = 0; tries < 6000; ++tries) {  // waits for progress, never judges its speed
    if (testsupport::read_file(log).find("METER W TARM SGL") != std::string::npos) break;
    usleep(10000);
  }
  cluster("stop");
  close(input[1]);  // the end of the input quits after the run
  int status = -1;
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

}  // namespace
