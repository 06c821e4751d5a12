// benchresults as a user runs it: a reader that finds no store says so and makes none,
// filters that select nothing meaningful are usage errors, --version answers, and the
// texts of a run are shown with their control characters visible.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "results/store/results_store.h"
#include "support/stderr_run.h"
#include "support/results_session.h"

namespace fs = std::filesystem;
using namespace resultstest;

namespace {

// Kept apart from status 1, which show and trend give when they did print results but a run or
// line had failed. A test expecting 2 therefore checks that the command could not answer at all.
constexpr int EXIT_ERROR = 2;

// benchresults with the default store, whatever the environment says.
testsupport::SplitRun run_benchresults(const std::vector<std::string>& args) {
  // The program's own path comes first, as argv[0], and the caller's arguments follow in their
  // order.
  std::vector<std::string> argv = {BENCHRESULTS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // A value inherited from the developer's shell would otherwise redirect each call without
  // --store away from DEFAULT_RESULTS_PATH, which is where the tests put their runs.
  return testsupport::run_split(argv, "", {{"BENCHSOURCE_RESULTS", ""}});
}

// The runs, in a store at `path`.
void store_runs(const std::string& path, const std::vector<RunRecord>& runs) {
  std::string error;
  // The store is owned by this function and closed on return, so the benchresults process started
  // afterwards opens a file that nobody here still holds.
  std::unique_ptr<ResultsStore> store = open_sqlite_store(path, &error);
  // A fatal assertion leaves only this helper, not the test that called it. The test goes on, so
  // look at this message first when later expectations fail too.
  ASSERT_NE(store, nullptr) << error;
  for (const RunRecord& run : runs) ASSERT_EQ(store->write_run(run, false), StoreStatus::ok);
}

// Runs `sql` on the SQLite file at `path`.
void sqlite_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open creates a file that is absent, so a wrong path passes here and shows only when
  // the SQL finds no tables.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // A non-fatal check, so that the message is still freed and the handle still closed when the SQL
  // fails.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error != nullptr ? error : "");
  // The message is allocated by SQLite and belongs to the caller; after a success it is null,
  // which sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
}

// A passed basic run with one line, started at noon.
RunRecord passed_run() {
  // The baseline that the other runs are made from: tests copy it and change a few fields. Its id,
  // start time, unit and station are spelled out again in expected outputs, so a change here has
  // to be repeated there.
  RunRecord run;
  run.id = "0f8e4c1a-6b2d-4c3e-9a7f-123456789abc";
  run.started = "2026-01-31T12:00:00.000Z";
  run.ended = "2026-01-31T12:01:00.000Z";
  run.station = "bench-1";
  run.unit = "SN100";
  run.instrument = 0;
  run.kind = "basic";
  run.verdict = VERDICT_PASS;
  ResultLine line;
  line.position = 1;
  line.group = "Offset";
  line.name = "Offset DAC POS Gain";
  // The value sits midway between the limits, so show prints the same margin on both sides: 1.0 -
  // 0.5 = 0.5 above the low limit and 1.5 - 1.0 = 0.5 below the high one.
  line.value = 1.0;
  line.low = 0.5;
  line.high = 1.5;
  line.unit = "V";
  // Set by hand, not worked out from the value and limits; keep it in step with them and with the
  // verdict above.
  line.passed = true;
  run.lines.push_back(line);
  return run;
}

// With this store a list prints exactly two lines, the header and one row, which is what the line
// counts in the tests rely on.
void store_one_run(const std::string& path) { store_runs(path, {passed_run()}); }

using BenchresultsTest = ResultsRecording;

// Takes each reading subcommand through a path with nothing behind it. The message must match
// whole, standard output must stay empty, and the disk must look as it did before.
TEST_F(BenchresultsTest, ReadersMakeNoStore) {
  struct Case {
    std::vector<std::string> args;
    std::string store;    // the path named in the message
    std::string created;  // what must not be there afterwards
  };
  // Where the store would lie in a directory, the directory is checked and not the file: creating
  // "missing" and then failing to open "missing/x.sqlite" in it would still be a trace left
  // behind.
  const std::vector<Case> cases = {
      {{"--store", "typo.sqlite", "list"}, "typo.sqlite", "typo.sqlite"},
      {{"list"}, DEFAULT_RESULTS_PATH, "data"},
      {{"--store", "missing/x.sqlite", "list"}, "missing/x.sqlite", "missing"},
      {{"show", "0f8e"}, DEFAULT_RESULTS_PATH, "data"},
      {{"export", "0f8e", "--format", "json"}, DEFAULT_RESULTS_PATH, "data"},
      {{"trend", "Offset DAC POS Gain"}, DEFAULT_RESULTS_PATH, "data"},
  };
  for (const Case& c : cases) {
    // Several cases end in the same word "list"; the store path in the expected message tells
    // those apart.
    SCOPED_TRACE(c.args.back());
    testsupport::SplitRun result = run_benchresults(c.args);
    EXPECT_EQ(result.status, EXIT_ERROR);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "benchsource: benchresults: no results store at " + c.store + "\n");
    EXPECT_FALSE(fs::exists(c.created));
  }
}

// Without a local store nothing was ever kept here: a sync moves nothing, creates
// nothing, and tries no server (the one named here would refuse).
TEST_F(BenchresultsTest, SyncWithoutALocalStoreMovesNothing) {
  testsupport::SplitRun result = run_benchresults({"--store", "postgresql://127.0.0.1:1/none", "sync"});
  // Unlike the readers above, which exit with 2 when the store is absent, sync counts the absence
  // as a success with nothing to do.
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "moved 0 runs to the server\n");
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(BenchresultsTest, ReadsAStoreThatIsThere) {
  store_one_run("runs.sqlite");
  testsupport::SplitRun list = run_benchresults({"--store", "runs.sqlite", "list"});
  EXPECT_EQ(list.status, 0) << list.error;
  // One header line and one row for the stored run.
  EXPECT_EQ(lines_of(list.output).size(), 2u);
}

TEST_F(BenchresultsTest, FiltersMustMeanSomething) {
  // The store has to exist: without it each call would also exit with 2, for the missing store,
  // and the status would say nothing about the filter.
  store_one_run(DEFAULT_RESULTS_PATH);
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message names
  };
  // The time cases fail for different reasons: a word, a time without its Z, and two that have the
  // right shape but name no real time, month 13 and hour 24. The verdict "passed" is a near miss
  // of the accepted "pass".
  const std::vector<Case> cases = {
      {{"--since", "yesterday"}, "YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z"},
      {{"--until", "2026-01-31T12:00"}, "YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z"},
      {{"--since", "2026-13-01"}, "YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z"},
      {{"--since", "2026-01-31T24:00Z"}, "YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z"},
      {{"--kind", "bogus"}, "basic,output,warmup,calibration"},
      {{"--verdict", "passed"}, "pass,fail,incomplete,aborted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::SplitRun result = run_benchresults(args);
    EXPECT_EQ(result.status, EXIT_ERROR);
    EXPECT_EQ(result.output, "");
    // The message has to repeat the rejected value and, in the next check, name the accepted
    // forms, so that the user can correct the call from it alone.
    EXPECT_NE(result.error.find(c.args.back()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.named), std::string::npos) << result.error;
  }
}

// Each accepted form bounds by the time it means: the run started at 12:00:00.000.
TEST_F(BenchresultsTest, TimeBoundsInEachFormSelectByTime) {
  store_one_run(DEFAULT_RESULTS_PATH);
  struct Case {
    std::string option;
    std::string time;
    bool listed;
  };
  // The lower bound includes its instant and the upper one excludes it: 12:00Z lists the run with
  // --since but not with --until. A bare date means its midnight. Comparing the texts would get
  // this wrong: "12:00Z" sorts after "12:00:00.000Z" because Z is greater than the colon, so
  // --since 12:00Z would lose the run.
  const std::vector<Case> cases = {
      {"--since", "2026-01-31", true},
      {"--until", "2026-01-31", false},
      {"--until", "2026-02-01", true},
      {"--since", "2026-01-31T12:00Z", true},
      {"--until", "2026-01-31T12:00Z", false},
      {"--since", "2026-01-31T12:00:00Z", true},
      {"--since", "2026-01-31T12:00:00.001Z", false},
      {"--until", "2026-01-31T12:00:00.001Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.time);
    testsupport::SplitRun result = run_benchresults({"list", c.option, c.time});
    EXPECT_EQ(result.status, 0) << result.error;
    // The header is printed even when no run is selected, hence one line and not none.
    EXPECT_EQ(lines_of(result.output).size(), c.listed ? 2u : 1u) << result.output;
  }
}

TEST_F(BenchresultsTest, TrendOfALineNoRunHasIsAnError) {
  store_one_run(DEFAULT_RESULTS_PATH);
  // The positive case comes first: it proves that the line name is in the store, so the unit SN999
  // case below can fail only because of its unit filter.
  testsupport::SplitRun known = run_benchresults({"trend", "Offset DAC POS Gain"});
  EXPECT_EQ(known.status, 0) << known.error;
  EXPECT_EQ(lines_of(known.output).size(), 2u);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The two messages differ on purpose: with --unit the text names the unit, so that a wrong unit
  // is not mistaken for a wrong line name.
  const std::vector<Case> cases = {
      {{"trend", "No Such Line"}, "benchsource: benchresults: no run has a result line No Such Line\n"},
      {{"trend", "Offset DAC POS Gain", "--unit", "SN999"},
       "benchsource: benchresults: no run of unit SN999 has a result line Offset DAC POS Gain\n"},
  };
  for (const Case& c : cases) {
    testsupport::SplitRun result = run_benchresults(c.args);
    EXPECT_EQ(result.status, EXIT_ERROR);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, c.error);
  }
}

// Texts from the instrument and the operator are data: a listing keeps one row per run
// and show its lines, however the texts try to end a line or drive the terminal.
TEST_F(BenchresultsTest, ListAndShowMakeControlCharactersVisible) {
  RunRecord hostile = passed_run();
  hostile.id = "1a2b3c4d-0000-4000-8000-000000000001";
  // An hour before the other run, which puts this one first in the listing. The end time stays
  // that of passed_run, and show prints it so.
  hostile.started = "2026-01-31T11:00:00.000Z";
  // Covers a terminal colour sequence, other control bytes, a line feed and a tab, and two bytes
  // that can never occur in UTF-8. Each must come out as a backslash, x and two hex digits.
  hostile.station = "st\x1b[31m\x01\x7f\n\tend\xff\xfe";
  // Printable characters only, which must pass unchanged; the backslash is not doubled in the
  // output either.
  hostile.operator_name = "J$^{x}$ $\\foo{$";
  hostile.unit = "SN\x1b]0;title\x07";
  hostile.firmware[2] = "1.0\xff\x1b[2J";
  hostile.meter = "DMM\r\n<&>\"'";
  hostile.lines[0].name = "Gain\x1b[8m hidden";
  store_runs(DEFAULT_RESULTS_PATH, {hostile, passed_run()});

  testsupport::SplitRun list = run_benchresults({"list"});
  EXPECT_EQ(list.status, 0) << list.error;
  // Columns are padded by the length of the escaped text. The unit takes 18 characters once
  // escaped, more than its column of 12, so it pushes the rest of the row to the right and is not
  // cut.
  EXPECT_EQ(list.output,
            "started                  run                                  kind        sel unit         inst "
            "station          verdict    lines\n"
            "2026-01-31T11:00:00.000Z 1a2b3c4d-0000-4000-8000-000000000001 basic         0 SN\\x1b]0;title\\x07    0 "
            "st\\x1b[31m\\x01\\x7f\\x0a\\x09end\\xff\\xfe pass       1 (0 failed)\n"
            "2026-01-31T12:00:00.000Z 0f8e4c1a-6b2d-4c3e-9a7f-123456789abc basic         0 SN100           0 "
            "bench-1          pass       1 (0 failed)\n");

  // The start of an id is enough to select a run as long as it fits only one; the other run begins
  // with 0f8e.
  testsupport::SplitRun show = run_benchresults({"show", "1a2b"});
  EXPECT_EQ(show.status, 0) << show.error;
  // The carriage return and line feed in the meter text become \x0d\x0a, while <, &, > and the
  // quotes stay as they are, since this is plain text and not XML.
  EXPECT_EQ(show.output,
            "run 1a2b3c4d-0000-4000-8000-000000000001  basic 0  pass\n"
            "started 2026-01-31T11:00:00.000Z  ended 2026-01-31T12:01:00.000Z\n"
            "unit SN\\x1b]0;title\\x07  instrument 0  station st\\x1b[31m\\x01\\x7f\\x0a\\x09end\\xff\\xfe  "
            "operator J$^{x}$ $\\foo{$\n"
            "firmware 1.0\\xff\\x1b[2J  meter DMM\\x0d\\x0a<&>\"'  software \n\n"
            "Gain\\x1b[8m hidden           +1.000e+00 [+5.000e-01,+1.500e+00] P V      \n\n"
            "  # name                                            value                above low               below high\n"
            "  1 Gain\\x1b[8m hidden                                 +1                     +0.5                     +0.5\n");
}

// The rows keep the fixed columns of printf's formats for every value a line can hold
// (the expected rows are printf's own) and for texts wider than their column.
TEST_F(BenchresultsTest, TrendAndListRowsAreThoseOfTheirPrintfFormats) {
  // (The store keeps neither the sign of a zero nor that of a NaN.)
  const double values[] = {0.0, std::nan(""), HUGE_VAL, -HUGE_VAL, 5e-324, 1.7976931348623157e308,
                           3119.6700474558834, -766771.2, -0.000635, 1e23, 123456789012345678.0, 0.1};
  std::vector<RunRecord> runs;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    RunRecord run = passed_run();
    char id[64];
    // Padding the index to twelve digits keeps each id at the usual UUID length and makes it
    // unique.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
    run.id = id;
    // The index becomes the seconds, with two digits, so that time order equals the order of the
    // vector. The expected rows are built in that order.
    run.started = "2026-01-31T12:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z";
    // From here on the fields alternate between texts or numbers that fit their column and ones
    // that overflow it, at different periods, so that the rows mix both kinds.
    run.unit = i % 2 == 0 ? "SN100" : "A-UNIT-SERIAL-WIDER-THAN-ITS-COLUMN";
    run.station = i % 3 == 0 ? "a-station-named-past-sixteen" : "s";
    run.selector = i % 2 == 0 ? -12345 : 7;
    run.instrument = i % 2 == 0 ? 123456 : -1;
    run.lines[0].value = values[i];
    // Negating 0.0 would give -0.0, which printf shows with its minus sign but the store returns
    // without; a negated NaN has the same trouble. Both use -1. For a negative value low lies
    // above high, which does no harm as only the formatting is tested.
    run.lines[0].low = values[i] == 0 || std::isnan(values[i]) ? -1 : -values[i];
    run.lines[0].high = values[i];
    // Runs from 0 to 5500, so from the third run on it no longer fits the three-character column.
    run.lines[0].occurrence = static_cast<int>(i) * 500;
    // Alternates regardless of value and limits, so that both P and F rows occur.
    run.lines[0].passed = i % 2 == 0;
    runs.push_back(run);
  }
  store_runs(DEFAULT_RESULTS_PATH, runs);

  std::string trend_rows;
  std::string list_rows;
  char row[512];
  for (const RunRecord& run : runs) {
    const ResultLine& line = run.lines[0];
    // Seventeen significant digits tell any two doubles apart, so a value altered on its way
    // through the store would show here.
    std::snprintf(row, sizeof row, "%-24s %-36s %-12s %3d %+24.17g %+13.6e %+13.6e %c %s\n", run.started.c_str(),
                  run.id.c_str(), run.unit.c_str(), line.occurrence, line.value, line.low, line.high,
                  line.passed ? 'P' : 'F', line.unit.c_str());
    trend_rows += row;
    std::snprintf(row, sizeof row, "%-24s %-36s %-11s %3d %-12s %4d %-16s %-10s %d (%d failed)\n", run.started.c_str(),
                  run.id.c_str(), run.kind.c_str(), run.selector, run.unit.c_str(), run.instrument, run.station.c_str(),
                  run.verdict.c_str(), 1, line.passed ? 0 : 1);
    list_rows += row;
  }
  testsupport::SplitRun trend = run_benchresults({"trend", "Offset DAC POS Gain"});
  ASSERT_EQ(trend.status, 1) << trend.error;  // some lines failed
  // Cuts off the header. Should there be no newline at all, npos + 1 wraps to 0 and the whole
  // output is compared, which fails with a readable difference.
  EXPECT_EQ(trend.output.substr(trend.output.find('\n') + 1), trend_rows);
  testsupport::SplitRun list = run_benchresults({"list"});
  EXPECT_EQ(list.output.substr(list.output.find('\n') + 1), list_rows);
}

// An output run decided by the guarded rule: an indeterminate, a passed and a failed line.
RunRecord decided_run() {
  RunRecord run = passed_run();
  run.id = "2c3d4e5f-0000-4000-8000-000000000002";
  run.kind = "output";
  run.selector = 1;
  run.verdict = VERDICT_FAIL;
  // The comma is deliberate: it forces the CSV export to put this field in quotes.
  run.limit_set = "line 3, 2027";
  run.limit_set_sha256 = std::string(64, 'a');
  run.decision_rule = "guarded";
  // The values lie row by row, one row per point: -10 with -0.25 and -0.375, then 10 with 0.4375
  // and 0.0625. The four result lines below judge these same accuracy and linearity values.
  run.sweeps = {{"output", "data/test_output_SE_10V.csv", {"INPUT", "ACCURACY", "LINEARITY"}, {"v", "v", "v"},
                 {-10.0, -0.25, -0.375, 10.0, 0.4375, 0.0625}}};
  run.lines.clear();
  // The decision compares the distance to the limit with the uncertainty. 0.4375 is 0.0625 inside
  // 0.5, less than 0.125: indeterminate. -0.25 is 0.25 inside: pass. -0.375 is 0.125 beyond 0.25,
  // more than 0.03125: fail. All numbers are exact binary fractions, so they print without
  // rounding.
  const struct {
    const char* name;
    int occurrence;
    double value, limit, uncertainty;
    const char* decision;
  } lines[] = {{"10V SE Accuracy", 1, 0.4375, 0.5, 0.125, "indeterminate"},
               {"10V SE Accuracy", 2, -0.25, 0.5, 0.125, "pass"},
               {"10V SE Linearity", 1, 0.0625, 0.25, 0.03125, "pass"},
               {"10V SE Linearity", 2, -0.375, 0.25, 0.03125, "fail"}};
  for (const auto& l : lines) {
    ResultLine& line = run.lines.emplace_back();
    // Read after the line was added, so positions start at 1.
    line.position = static_cast<int>(run.lines.size());
    line.occurrence = l.occurrence;
    line.group = "output";
    line.name = l.name;
    line.value = l.value;
    line.low = -l.limit;
    line.high = l.limit;
    line.unit = "v";
    // The plain limit test, which ignores the uncertainty: the indeterminate line counts as passed
    // here and shows P in the console rows.
    line.passed = std::fabs(l.value) <= l.limit;
    // The index into run.sweeps, which ties the line to the sweep above.
    line.sweep = 0;
    line.uncertainty = l.uncertainty;
    line.decision = l.decision;
  }
  return run;
}

// Each line's decision and uncertainty in show, the CSV rows and JUnit; a store older
// than the decisions gives the rows empty fields and shows as it did.
TEST_F(BenchresultsTest, ExportsAndShowCarryEachLinesDecision) {
  store_runs(DEFAULT_RESULTS_PATH, {decided_run()});
  // Common to both show outputs below, since these rows carry only the plain P or F and do not
  // depend on the decision tables.
  const std::string console =
      "10V SE Accuracy              +4.375e-01 [-5.000e-01,+5.000e-01] P v      \n"
      "10V SE Accuracy              -2.500e-01 [-5.000e-01,+5.000e-01] P v      \n"
      "10V SE Linearity             +6.250e-02 [-2.500e-01,+2.500e-01] P v      \n"
      "10V SE Linearity             -3.750e-01 [-2.500e-01,+2.500e-01] F v      \n";
  const std::string head = "run 2c3d4e5f-0000-4000-8000-000000000002  output 1  fail\n"
                           "started 2026-01-31T12:00:00.000Z  ended 2026-01-31T12:01:00.000Z\n"
                           "unit SN100  instrument 0  station bench-1  operator \n";
  const std::string tail = "firmware   meter   software \n\n" + console;
  testsupport::SplitRun show = run_benchresults({"show", "2c3d"});
  EXPECT_EQ(show.status, 1) << show.error;
  // The margins are value minus low and high minus value: 0.4375 + 0.5 = 0.9375 and 0.5 - 0.4375 =
  // 0.0625. A negative margin marks the limit that was crossed, as -0.375 + 0.25 = -0.125 in the
  // last row.
  EXPECT_EQ(show.output,
            head + "limit set line 3, 2027  sha256 " + std::string(64, 'a') + "\ndecision rule guarded\n" + tail +
                "\n  # name                                            value                above low               below high"
                "              uncertainty  decision\n"
                "  1 10V SE Accuracy                               +0.4375                  +0.9375                  +0.0625"
                "                    0.125  indeterminate\n"
                "  2 10V SE Accuracy                                 -0.25                    +0.25                    +0.75"
                "                    0.125  pass\n"
                "  3 10V SE Linearity                              +0.0625                  +0.3125                  +0.1875"
                "                  0.03125  pass\n"
                "  4 10V SE Linearity                               -0.375                   -0.125                   +0.625"
                "                  0.03125  fail\n");

  // The accuracy and linearity columns' rows end with the set and the worst decision of
  // their two lines; the input's, judged by none, with empty fields.
  const std::string sha = std::string(64, 'a');
  const std::string row = "2c3d4e5f-0000-4000-8000-000000000002,output,data/test_output_SE_10V.csv,";
  // Builds the whole export from the parts that depend on the decision tables. Each column repeats
  // its ending on both points, so point 0 of ACCURACY reads indeterminate although its own line
  // passed. `set` must end in a comma when filled, as the uncertainty follows directly.
  auto csv_rows = [&](const std::string& set, const std::string& accuracy, const std::string& linearity) {
    return "run,group,sweep,point,column,value,unit,low,high,limit_set,limit_set_sha256,uncertainty,decision\n" +
           row + "0,INPUT,-10,v,,,,,,\n" + row + "0,ACCURACY,-0.25,v,-0.5,0.5," + set + accuracy + "\n" + row +
           "0,LINEARITY,-0.375,v,-0.25,0.25," + set + linearity + "\n" + row + "1,INPUT,10,v,,,,,,\n" + row +
           "1,ACCURACY,0.4375,v,-0.5,0.5," + set + accuracy + "\n" + row + "1,LINEARITY,0.0625,v,-0.25,0.25," + set +
           linearity + "\n";
  };
  EXPECT_EQ(run_benchresults({"export", "2c3d", "--format", "csv"}).output,
            csv_rows("\"line 3, 2027\"," + sha + ",", "0.125,indeterminate", "0.03125,fail"));

  // JUnit: each case's decision and uncertainty; the indeterminate one says so in its
  // output, and stays no failure.
  auto decided_case = [](const std::string& name, const std::string& decision, const std::string& uncertainty,
                         const std::string& inside) {
    // `inside` goes after the properties and carries its own indentation and newline; it is empty
    // for a line that passed.
    return "        <testcase name=\"" + name + "\" classname=\"output\" time=\"0\">\n"
           "            <properties>\n"
           "                <property name=\"decision\" value=\"" + decision + "\"/>\n"
           "                <property name=\"uncertainty\" value=\"" + uncertainty + "\"/>\n"
           "            </properties>\n" + inside + "        </testcase>\n";
  };
  const std::string failed = "-0.375 v outside [-0.25, 0.25]";
  // A second occurrence of a name gets the suffix #2, which keeps the test case names distinct.
  // Only the failed line counts in failures="1"; the indeterminate one reports through system-out.
  EXPECT_EQ(run_benchresults({"export", "2c3d", "--format", "junit"}).output,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"output 2c3d4e5f-0000-4000-8000-000000000002\" tests=\"4\" failures=\"1\">\n"
            "    <testsuite name=\"output\" tests=\"4\" failures=\"1\" errors=\"0\" timestamp=\"2026-01-31T12:00:00.000Z\" "
            "hostname=\"bench-1\">\n"
            "        <properties>\n"
            "            <property name=\"limit_set\" value=\"line 3, 2027\"/>\n"
            "            <property name=\"limit_set_sha256\" value=\"" + sha + "\"/>\n"
            "            <property name=\"plan\" value=\"\"/>\n"
            "            <property name=\"plan_sha256\" value=\"\"/>\n"
            "            <property name=\"meter_asset\" value=\"\"/>\n"
            "            <property name=\"meter_asset_model\" value=\"\"/>\n"
            "            <property name=\"meter_calibrated\" value=\"\"/>\n"
            "            <property name=\"meter_due\" value=\"\"/>\n"
            "            <property name=\"meter_overdue\" value=\"false\"/>\n"
            "            <property name=\"decision_rule\" value=\"guarded\"/>\n"
            "        </properties>\n" +
                decided_case("10V SE Accuracy", "indeterminate", "0.125",
                             "            <system-out>indeterminate: 0.4375 v is within [-0.5, 0.5] by less than the "
                             "meter's expanded uncertainty (k=2) of 0.125 v; neither a pass nor a failure of the "
                             "unit</system-out>\n") +
                decided_case("10V SE Accuracy #2", "pass", "0.125", "") +
                decided_case("10V SE Linearity", "pass", "0.03125", "") +
                decided_case("10V SE Linearity #2", "fail", "0.03125",
                             "            <failure message=\"" + failed + "\" type=\"limit\">" + failed +
                                 "</failure>\n") +
                "    </testsuite>\n"
                "</testsuites>\n");

  // The same run in a store from before the decisions (schema version 3).
  sqlite_exec(DEFAULT_RESULTS_PATH,
              "BEGIN; DROP TABLE line_decision; DROP TABLE run_basis; UPDATE schema_version SET version = 3; COMMIT");
  // The commas keep each row at the header's 13 fields: two empty ones for the limit set and its
  // hash, two for the uncertainty and decision.
  EXPECT_EQ(run_benchresults({"export", "2c3d", "--format", "csv"}).output, csv_rows(",,", ",", ","));
  // Without run_basis the lines for limit set and decision rule vanish as well, so head is
  // followed directly by tail, and the table loses its last two columns.
  EXPECT_EQ(run_benchresults({"show", "2c3d"}).output,
            head + tail +
                "\n  # name                                            value                above low               below high\n"
                "  1 10V SE Accuracy                               +0.4375                  +0.9375                  +0.0625\n"
                "  2 10V SE Accuracy                                 -0.25                    +0.25                    +0.75\n"
                "  3 10V SE Linearity                              +0.0625                  +0.3125                  +0.1875\n"
                "  4 10V SE Linearity                               -0.375                   -0.125                   +0.625\n");
}

TEST_F(BenchresultsTest, VersionIsTheProjectVersion) {
  testsupport::SplitRun result = run_benchresults({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string("benchresults ") + BENCHSOURCE_VERSION + "\n");
  // Asking for the version must not touch the results store, not even to create its directory.
  EXPECT_FALSE(fs::exists("data"));
}

}  // namespace
