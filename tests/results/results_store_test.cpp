// Recording of functional runs, through the paths a user runs: benchtool -b under
// benchsim writes the store, benchresults reads it back. The store must hold exactly
// the result lines the console printed and the points the CSV files hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "functional/functional_tests.h"
#include "results/store/results_store.h"
#include "support/files.h"
#include "support/process.h"
#include "support/results_session.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using namespace resultstest;

namespace {

// A sweep's rows as its CSV file writes them.
std::string as_csv(const RecordedSweep& sweep) {
  // The header has no padding, while the values are set in fixed-width fields. The buffer is
  // reused for one number and its separator at a time.
  std::string text;
  for (std::size_t c = 0; c < sweep.columns.size(); ++c) text += (c == 0 ? "" : ",") + sweep.columns[c];
  text += "\n";
  char number[64];
  for (std::size_t row = 0; row < sweep.rows(); ++row) {
    for (std::size_t c = 0; c < sweep.columns.size(); ++c) {
      // The last column ends its row with a newline, the others with a comma. Each value is padded
      // to at least 12 characters with nine decimals, so 1.5 becomes one blank and then
      // 1.500000000. The byte comparison with the CSV files depends on this exact format.
      std::snprintf(number, sizeof number, c + 1 < sweep.columns.size() ? "%12.9f," : "%12.9f\n", sweep.at(row, c));
      text += number;
    }
  }
  return text;
}

// Returns the first sweep with that name, or nullptr. The pointer leads into run.sweeps, so the
// run must outlive it and its sweeps must not be changed meanwhile.
const RecordedSweep* sweep_named(const RunRecord& run, const std::string& name) {
  for (const RecordedSweep& sweep : run.sweeps) {
    if (sweep.name == name) return &sweep;
  }
  return nullptr;
}

// One simulated board and what is expected of it. The verdict also serves as the test's name
// suffix, so it must be unique among the cases and hold nothing but letters, digits and
// underscores.
struct BoardCase {
  const char* sim_options;
  const char* verdict;
  int exit_status;  // of benchresults show and export
};

class RecordedSession : public ResultsRecording, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(RecordedSession, StoreHoldsWhatTheConsolePrintedAndTheCsvFilesHold) {
  const BoardCase& board = GetParam();
  // Entry 7 yields the basic run and 8,10 the output run with selector 10. Entry 1 adds no run, so
  // two are expected below, in the order they were asked for.
  testsupport::ProcessResult session = diagnostics(board.sim_options, "1\n7\n8,10\n99\n", {{"BENCHSOURCE_UNIT", "SN-0042"}});
  ASSERT_EQ(session.status, 0);  // benchtool's status stays the tool's own, whatever the verdict

  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 2u);
  const RunRecord& basic = runs[0];
  const RunRecord& output = runs[1];
  EXPECT_EQ(basic.kind, "basic");
  EXPECT_EQ(output.kind, "output");
  EXPECT_EQ(output.selector, 10);
  EXPECT_EQ(basic.unit, "SN-0042");
  EXPECT_EQ(basic.instrument, 0);
  EXPECT_EQ(basic.verdict, board.verdict);
  EXPECT_NE(session.output.find("Firmware version: " + basic.firmware[2] + "\n"), std::string::npos);
  EXPECT_NE(session.output.find("DMM ID: <" + basic.meter + ">\n"), std::string::npos);
  // An empty meter name would also be found in a printed "DMM ID: <>", so the search above needs
  // this check beside it.
  EXPECT_FALSE(basic.meter.empty());
  EXPECT_NE(basic.id, output.id);

  std::vector<std::string> printed;
  for (const RunRecord& run : runs) {
    for (const ResultLine& line : run.lines) printed.push_back(as_printed(line));
  }
  // Both runs' lines are joined in run order and compared as one sequence, so a line that is
  // missing, added or out of place fails here.
  EXPECT_EQ(printed, console_result_lines(session.output));

  // The two Linearity lines of a fit are told apart, and the fit's own points give its gain.
  const ResultLine& second = basic.lines.at(3);
  EXPECT_EQ(second.name, "Offset DAC POS Linearity");
  EXPECT_EQ(second.occurrence, 2);
  const RecordedSweep* offset_dac = sweep_named(basic, "Offset DAC POS");
  ASSERT_NE(offset_dac, nullptr);
  // The regression below is told to read 75 points, so the row count has to be certain before x
  // and y are filled.
  ASSERT_EQ(offset_dac->rows(), 75u);
  std::vector<double> x;
  std::vector<double> y;
  for (std::size_t row = 0; row < offset_dac->rows(); ++row) {
    x.push_back(offset_dac->at(row, 0));
    y.push_back(offset_dac->at(row, 1));
  }
  EXPECT_EQ(y[1], 1560.0 + 843.0);
  double gain = 0.0;
  double intercept = 0.0;
  ASSERT_EQ(linear_regression(x.data(), y.data(), 75, &gain, &intercept), 1);
  // Exact equality is meant: the same function over the same points in the same order gives the
  // same double. A point or gain stored with rounded digits would show up here.
  EXPECT_EQ(gain, basic.lines.at(0).value);

  // Every CSV file of the output voltage tests, byte for byte from the stored points.
  int files = 0;
  for (const auto& entry : fs::directory_iterator("data")) {
    if (entry.path().extension() != ".csv") continue;
    // The output run names its sweeps after their files, folder included, so the name is rebuilt
    // as "data/" plus the file name before the lookup.
    std::string name = "data/" + entry.path().filename().string();
    const RecordedSweep* sweep = sweep_named(output, name);
    ASSERT_NE(sweep, nullptr) << name;
    EXPECT_EQ(as_csv(*sweep), read_file(name)) << name;
    ++files;
  }
  // Without this count an empty folder would pass the loop unnoticed. Together with the sweep
  // count below it also shows that no stored sweep lacks a file.
  EXPECT_EQ(files, 9);
  EXPECT_EQ(output.sweeps.size(), 9u);

  // benchresults show: the console's lines again; its status is the verdict.
  testsupport::ProcessResult show = benchresults("show " + basic.id.substr(0, 8));
  EXPECT_EQ(show.status, board.exit_status);
  std::vector<std::string> shown = console_result_lines(show.output);
  // The printed list starts with the basic run's lines, so its first basic.lines.size() entries
  // are what show must repeat. The output run's lines come after them and are left out.
  EXPECT_EQ(shown, std::vector<std::string>(printed.begin(), printed.begin() + static_cast<long>(basic.lines.size())));
}

INSTANTIATE_TEST_SUITE_P(Boards, RecordedSession,
                         ::testing::Values(BoardCase{"", "pass", 0}, BoardCase{"--fault minor-gain", "fail", 1}),
                         [](const auto& board) { return std::string(board.param.verdict); });

TEST_F(ResultsRecording, JunitFailuresAreTheFailedLinesAndJsonReadsBack) {
  testsupport::ProcessResult session = diagnostics("--fault minor-gain", "7\n99\n");
  ASSERT_EQ(session.status, 0);
  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 1u);
  const RunRecord& run = runs[0];

  std::vector<std::string> failed_lines;
  std::map<std::string, int> seen;
  for (const std::string& line : console_result_lines(session.output)) {
    // The name is taken from the first 28 characters, less the trailing blanks. "Offset DAC POS
    // Linearity" has its last letter at index 23, so 24 characters are kept.
    std::string name = line.substr(0, line.find_last_not_of(' ', 27) + 1);
    // Counts passed lines as well as failed ones. When the first "Offset DAC POS Linearity" passes
    // and the second fails, the failure is still called "Offset DAC POS Linearity #2", the name
    // expected in the report.
    int nth = ++seen[name];
    if (line.find("] F ") != std::string::npos) failed_lines.push_back(nth > 1 ? name + " #" + std::to_string(nth) : name);
  }
  // With no failed line, two empty lists would compare equal further down and prove nothing.
  ASSERT_FALSE(failed_lines.empty());

  // Status 1 carries the run's failed verdict, not a failed export: the report is written and
  // loaded next. Errors such as an unknown run or format give 2, as checked near the end.
  EXPECT_EQ(benchresults("export " + run.id + " --format junit -o report.xml").status, 1);
  tinyxml2::XMLDocument report;
  ASSERT_EQ(report.LoadFile("report.xml"), tinyxml2::XML_SUCCESS);
  std::vector<std::string> failures;
  int cases = 0;
  int suites = 0;
  for (auto* suite = report.RootElement()->FirstChildElement("testsuite"); suite != nullptr;
       suite = suite->NextSiblingElement("testsuite")) {
    ++suites;
    for (auto* test = suite->FirstChildElement("testcase"); test != nullptr; test = test->NextSiblingElement("testcase")) {
      ++cases;
      if (test->FirstChildElement("failure") != nullptr) failures.push_back(test->Attribute("name"));
    }
  }
  // Failures are collected in document order, so the report must keep the console's order as well
  // as its names.
  EXPECT_EQ(failures, failed_lines);
  EXPECT_EQ(cases, static_cast<int>(run.lines.size()));
  EXPECT_EQ(suites, 5);

  testsupport::ProcessResult json = benchresults("export " + run.id.substr(0, 6) + " --format json");
  EXPECT_EQ(json.status, 1);
  nlohmann::json record = nlohmann::json::parse(json.output);
  EXPECT_EQ(record["id"], run.id);
  EXPECT_EQ(record["verdict"], "fail");
  EXPECT_EQ(record["firmware"]["firmware"], run.firmware[2]);
  ASSERT_EQ(record["lines"].size(), run.lines.size());
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    EXPECT_EQ(record["lines"][i]["name"], run.lines[i].name);
    EXPECT_EQ(record["lines"][i]["value"].get<double>(), run.lines[i].value);  // full precision both ways
    EXPECT_EQ(record["lines"][i]["passed"], run.lines[i].passed);
  }
  // Points are nested by row and then column, so this is the second column of the second point.
  EXPECT_EQ(record["sweeps"][0]["points"][1][1].get<double>(), run.sweeps[0].at(1, 1));

  testsupport::ProcessResult csv = benchresults("export " + run.id + " --format csv");
  std::vector<std::string> rows = lines_of(csv.output);
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(rows[0], "run,group,sweep,point,column,value,unit,low,high,limit_set,limit_set_sha256,uncertainty,decision");
  // Numbers in the shortest form that reads back as the same double, as the store keeps them.
  EXPECT_EQ(rows[3], run.id + ",offset DAC,Offset DAC POS,0,RESIDUAL," + [&] {
              char text[32];
              // std::to_chars writes no terminating null, so the string's end is taken from the
              // returned pointer. The shortest form of a double fits well within 32 characters.
              return std::string(text, std::to_chars(text, text + sizeof text, run.sweeps[0].at(0, 2)).ptr);
            }() + ",lsb,-1,1,built-in," + run.limit_set_sha256 + ",,");  // a basic line: no decision

  // The one stored run failed, which makes the status 1. Filtered to passes, the list holds no
  // failed run and the status is 0.
  EXPECT_EQ(benchresults("list").status, 1);
  EXPECT_EQ(benchresults("list --verdict pass").status, 0);
  EXPECT_EQ(benchresults("show nosuchrun").status, 2);
  EXPECT_EQ(benchresults("export " + run.id + " --format yaml").status, 2);
  // Arguments are given one by one here, so the line name with its spaces stays a single argument.
  testsupport::ProcessResult trend = testsupport::run_process({BENCHRESULTS_PATH, "trend", "Offset DAC POS Gain"});
  EXPECT_EQ(trend.status, 0);
  std::vector<std::string> trend_rows = lines_of(trend.output);
  ASSERT_EQ(trend_rows.size(), 2u);
  char value[64];
  // Seventeen significant digits are enough to tell any two doubles apart, so a match means trend
  // shows the stored value unrounded.
  std::snprintf(value, sizeof value, "%+24.17g", run.lines[0].value);
  EXPECT_NE(trend_rows[1].find(run.id + " "), std::string::npos);
  EXPECT_NE(trend_rows[1].find(value), std::string::npos);
}

// The pid of the only child of `parent`, or -1.
pid_t child_of(pid_t parent) {
  // Linux lists a thread's children here, and the main thread's id equals the process id. If the
  // file is missing or empty, the extraction stops before it parses a number and child keeps its
  // -1.
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

TEST_F(ResultsRecording, KilledRunLeavesEarlierRunsIntactAndIsAbsent) {
  ASSERT_EQ(diagnostics("", "7\n99\n").status, 0);
  ASSERT_EQ(stored_runs().size(), 1u);

  // A paced output voltage test takes seconds; benchtool is killed once its readings flow.
  std::string log = (folder_ / "sim.log").string();
  pid_t sim = fork();
  if (sim == 0) {
    // The child holds both ends of the pipe and they stay open across execl. The reader therefore
    // gets four bytes and then waits, instead of meeting the end of input.
    int input[2];
    if (pipe(input) != 0) _exit(126);
    (void)!write(input[1], "8,0\n", 4);  // the input stays open: the run is the last thing asked
    dup2(input[0], STDIN_FILENO);
    std::freopen("/dev/null", "w", stdout);
    execl(BENCHSIM_PATH, BENCHSIM_PATH, "--pace", "--log", log.c_str(), "--", BENCHTOOL_PATH, "-b", "0", nullptr);
    // Reached only when execl fails. _exit ends the child without running destructors, so it
    // cannot tear down the fixture the parent is still using.
    _exit(127);
  }
  pid_t tool = -1;
  // At most 6000 sleeps of 10 ms, about 60 seconds, so a session that never reaches a reading
  // cannot hang the test.
  for (int tries = 0; tries < 6000; ++tries) {  // waits for progress, never judges its speed
    std::string text = read_file(log);
    if (tool < 0) tool = child_of(sim);
    if (tool > 0 && text.find("METER W TARM SGL") != std::string::npos) break;
    usleep(10000);
  }
  // This must come before the kill: kill with pid -1 would signal every process the user is
  // allowed to signal.
  ASSERT_GT(tool, 0);
  ASSERT_EQ(kill(tool, SIGKILL), 0);
  int status = 0;
  // Only benchtool was killed, and SIGKILL gives it no chance to finish its writes. Waiting for
  // the simulator to end too means the store is read after both are gone.
  waitpid(sim, &status, 0);

  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, "basic");
  EXPECT_EQ(runs[0].lines.size(), 53u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DEFAULT_RESULTS_PATH, &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  // SQLite answers with the single row "ok" when the file's structure is sound. The text belongs
  // to the statement, so it is compared before sqlite3_finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

TEST_F(ResultsRecording, TwoSessionsAtOnceBothKeepTheirRuns) {
  std::vector<pid_t> sessions;
  for (const char* unit : {"UNIT-A", "UNIT-B"}) {
    pid_t pid = fork();
    if (pid == 0) {
      testsupport::ProcessResult result = diagnostics("", "7\n8,10\n99\n", {{"BENCHSOURCE_UNIT", unit}});
      // The session's status travels to the parent as the exit code, since expectations in a
      // forked child would not reach the parent's test result.
      _exit(result.status);
    }
    sessions.push_back(pid);
  }
  for (pid_t pid : sessions) {
    // Should waitpid fail, -1 stays in place and WIFEXITED is false for it, so the failure is not
    // taken for a clean exit.
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, int> per_unit;
  for (const RunRecord& run : stored_runs()) {
    ++per_unit[run.unit];
    EXPECT_FALSE(run.lines.empty());
  }
  // Comparing the whole map also catches a run stored under some other unit, not just a wrong
  // count.
  EXPECT_EQ(per_unit, (std::map<std::string, int>{{"UNIT-A", 2}, {"UNIT-B", 2}}));
}

// Stations started together each open the new store at the same moment; every one of
// them gets it (SQLite refuses a second switch to its write-ahead log at once, without
// waiting for the first).
TEST_F(ResultsRecording, ProgramsOpeningANewStoreAtOnceAllGetIt) {
  // Whether the openings really collide depends on scheduling, so the race is tried ten times,
  // each time with the store's folder removed.
  constexpr int ROUNDS = 10;
  constexpr int PROGRAMS = 6;
  for (int round = 0; round < ROUNDS; ++round) {
    fs::remove_all("data");
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> programs;
    for (int i = 0; i < PROGRAMS; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        // The read below returns only when every copy of the write end is closed. A child that
        // kept its own copy would wait for itself forever.
        close(start[1]);
        char go = 0;
        (void)!read(start[0], &go, 1);  // all start together when the pipe closes
        std::string error;
        bool opened = open_sqlite_store(DEFAULT_RESULTS_PATH, &error) != nullptr;
        if (!opened) std::fprintf(stderr, "%s\n", error.c_str());
        _exit(opened ? 0 : 1);
      }
      programs.push_back(pid);
    }
    close(start[0]);
    // The parent's copy is closed after the last fork, so no program can start before all six
    // exist. Waiting for the children before this point would never end.
    close(start[1]);
    int opened = 0;
    for (pid_t pid : programs) {
      int status = -1;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++opened;
    }
    ASSERT_EQ(opened, PROGRAMS) << "round " << round;
  }
}

TEST_F(ResultsRecording, WarmUpAndCalibrationAreRecorded) {
  // 4,3,0 gives a warm-up with selector 3 and three points, 26,0 a calibration, and 4,0,0 a
  // warm-up that is refused but still recorded, as incomplete.
  testsupport::ProcessResult session = diagnostics("", "4,3,0\n26,0\n4,0,0\n99\n");
  ASSERT_EQ(session.status, 0);
  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].kind, "warmup");
  EXPECT_EQ(runs[0].selector, 3);
  EXPECT_EQ(runs[0].verdict, "pass");
  ASSERT_EQ(runs[0].sweeps.size(), 1u);
  EXPECT_EQ(runs[0].sweeps[0].columns, (std::vector<std::string>{"STEP", "MINUTES", "ERROR_MV"}));
  ASSERT_EQ(runs[0].sweeps[0].rows(), 3u);
  char step[128];
  // Row 2, column 2 is ERROR_MV of the third and last step, printed in the console's own format so
  // that the text can be found there.
  std::snprintf(step, sizeof step, "ERROR %6.3f mV\n", runs[0].sweeps[0].at(2, 2));
  EXPECT_NE(session.output.find(step), std::string::npos) << step;
  EXPECT_EQ(runs[1].kind, "calibration");
  // The expected verdict is read from the console, so the test holds whether the calibration
  // passes or fails; the two just have to agree.
  EXPECT_EQ(runs[1].verdict, session.output.find("CALIBRATION PASSED") != std::string::npos ? "pass" : "fail");
  EXPECT_EQ(runs[2].kind, "warmup");  // a refused cycle count runs nothing
  EXPECT_EQ(runs[2].verdict, "incomplete");
  EXPECT_TRUE(runs[2].sweeps.empty());
}

TEST_F(ResultsRecording, RecordingOffWritesNothing) {
  ASSERT_EQ(diagnostics("", "7\n99\n", {{"BENCHSOURCE_RESULTS", "off"}}).status, 0);
  EXPECT_FALSE(fs::exists(DEFAULT_RESULTS_PATH));
  // Any other value here is taken as the store's path. The test does not create the folder
  // "elsewhere" itself.
  ASSERT_EQ(diagnostics("", "7\n99\n", {{"BENCHSOURCE_RESULTS", "elsewhere/runs.db"}}).status, 0);
  EXPECT_EQ(stored_runs("elsewhere/runs.db").size(), 1u);
}

TEST_F(ResultsRecording, OutsideTextIsStoredVerbatim) {
  RunRecord run;
  run.id = "00000000-0000-4000-8000-000000000001";
  run.started = run.ended = "2026-01-01T00:00:00.000Z";
  run.kind = "basic";
  run.verdict = VERDICT_PASS;
  // The quote and bracket would end a text literal if this were pasted into an SQL statement, so
  // it comes back unchanged only when handled as a plain value. The meter name below adds a
  // control character and a byte that is not valid UTF-8.
  run.firmware[2] = "1.0'); DROP TABLE run; -- \"quoted\"";
  run.meter = "METER\x01\xff'";
  run.unit = "' OR '1'='1";
  std::string error;
  std::unique_ptr<ResultsStore> store = open_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(store->write_run(run, false), StoreStatus::ok);
  ASSERT_EQ(store->write_run(run, false), StoreStatus::ok);  // the same run again is kept once
  RunRecord back;
  ASSERT_EQ(store->load_run(run.id, &back), StoreStatus::ok);
  EXPECT_EQ(back.firmware[2], run.firmware[2]);
  EXPECT_EQ(back.meter, run.meter);
  EXPECT_EQ(back.unit, run.unit);
  std::vector<RunSummary> listed;
  RunFilter filter;
  filter.unit = run.unit;
  ASSERT_EQ(store->list_runs(filter, &listed), StoreStatus::ok);
  EXPECT_EQ(listed.size(), 1u);
  // Emptied so that the last check speaks of the second query alone.
  listed.clear();
  // No run has this unit. If the text were read as SQL, OR 1=1 would match the stored run, so an
  // empty list shows that it is compared as a value.
  filter.unit = "x' OR 1=1 --";
  ASSERT_EQ(store->list_runs(filter, &listed), StoreStatus::ok);
  EXPECT_TRUE(listed.empty());
}

}  // namespace
