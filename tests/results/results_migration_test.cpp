// A store of schema version 1 (no failed_readings column) is brought to the latest version the
// first time benchtool records into it: its runs are kept (with no failed readings), the
// new run carries its count, and its columns are those of a store made at version 2.
// Until then readers (benchresults, the Python reader) read it as it is.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "results/store/results_store.h"
#include "results/store/schema_facts.h"
#include "support/results_session.h"

using namespace resultstest;

namespace {

// Runs `sql` on the SQLite file at `path`; the rows' first columns, as text.
std::vector<std::string> sqlite_rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto row = [](void* out, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(out)->push_back(values[0] != nullptr ? values[0] : "NULL");
    return 0;
  };
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), row, &rows, &error), SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> run_columns(const std::string& path) {
  return sqlite_rows(path, "SELECT name FROM pragma_table_info('run') ORDER BY cid");
}

const char* const WARMUP = "4,2,1\n99\n";

// Each line's day sums, every column at full precision.
const char* const LINE_DAYS =
    "SELECT printf('%s|%s|%s|%d|%s|%d|%s|%s|%d|%.17g|%.17g|%.17g|%.17g', kind, day, station, shard, name, occurrence,"
    " ifnull(printf('%.17g', low), '-'), ifnull(printf('%.17g', high), '-'), value_count, value_sum, square_sum,"
    " value_min, value_max) FROM line_day ORDER BY 1";
// How many values each line's rows of a day sum and in how many rows, and how many rows a day has.
const char* const LINE_COUNTS =
    "SELECT DISTINCT sum(value_count) || ' in ' || count(*) FROM line_day"
    " GROUP BY kind, day, station, name, occurrence, low, high";

// The store set back to version 5 (no day sums), then brought to the latest by a program
// that writes it, as an older store is: the day sums its migration makes.
std::vector<std::string> sums_made_by_the_migration(const std::string& stats) {
  sqlite_rows(DEFAULT_RESULTS_PATH, "BEGIN; DROP TABLE line_day; UPDATE schema_version SET version = 5; COMMIT");
  EXPECT_EQ(benchresults("stats").output, stats);  // a reader reads the lines themselves
  EXPECT_EQ(sqlite_rows(DEFAULT_RESULTS_PATH, "SELECT max(version) FROM schema_version"), std::vector<std::string>{"5"});
  std::string error;
  EXPECT_NE(open_sqlite_store(DEFAULT_RESULTS_PATH, &error), nullptr) << error;
  return sqlite_rows(DEFAULT_RESULTS_PATH, LINE_DAYS);
}

TEST_F(ResultsRecording, AVersionOneStoreIsMigratedWhenARunIsRecorded) {
  ASSERT_EQ(diagnostics("", WARMUP).status, 0);
  const std::vector<std::string> latest = run_columns(DEFAULT_RESULTS_PATH);
  ASSERT_EQ(latest.back(), "failed_readings");
  // The store as version 1 made it.
  sqlite_rows(DEFAULT_RESULTS_PATH,
              "BEGIN; ALTER TABLE run DROP COLUMN failed_readings; UPDATE schema_version SET version = 1; COMMIT");
  ASSERT_EQ(sqlite_rows(DEFAULT_RESULTS_PATH, "SELECT max(version) FROM schema_version"), std::vector<std::string>{"1"});
  // A reader takes it as it is, without migrating it: its runs have no failed readings.
  const std::string listed = benchresults("list").output;
  ASSERT_EQ(lines_of(listed).size(), 2u) << listed;
  EXPECT_EQ(benchresults("show " + words(lines_of(listed)[1]).at(1)).status, 0);
  testsupport::ProcessResult python = testsupport::run_process(
      {PYTHON3_PATH, "-c",
       "import sys; sys.path.insert(0, '" + std::string(PYTHON_PACKAGE_DIR) +
           "'); from benchsource.results import Store; s = Store('" + DEFAULT_RESULTS_PATH +
           "'); print([r.failed_readings for r in s.runs()])"});
  EXPECT_EQ(python.output, "[0]\n");
  ASSERT_EQ(sqlite_rows(DEFAULT_RESULTS_PATH, "SELECT max(version) FROM schema_version"), std::vector<std::string>{"1"});

  ASSERT_EQ(diagnostics("--meter-fault nul", WARMUP).status, 0);
  EXPECT_EQ(sqlite_rows(DEFAULT_RESULTS_PATH, "SELECT version FROM schema_version"), std::vector<std::string>{std::to_string(SCHEMA_VERSION)});
  EXPECT_EQ(run_columns(DEFAULT_RESULTS_PATH), latest);
  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].verdict, VERDICT_PASS);
  EXPECT_EQ(runs[0].failed_readings, 0);
  EXPECT_EQ(runs[1].verdict, VERDICT_INCOMPLETE);
  EXPECT_EQ(runs[1].failed_readings, 3);

  // benchresults shows the count of a run that has some, and only then.
  testsupport::ProcessResult healthy = benchresults("show " + runs[0].id);
  testsupport::ProcessResult dead = benchresults("show " + runs[1].id);
  EXPECT_EQ(healthy.status, 0);
  EXPECT_EQ(dead.status, 1);
  EXPECT_EQ(healthy.output.find("failed readings"), std::string::npos);
  std::vector<std::string> lines = lines_of(dead.output);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "failed readings 3");
}

// The day sums of the lines are what the runs' writes made them, and after a run's delete
// what its remaining runs make: the migration to version 6 makes the same from the runs,
// and the figures read the same from either.
TEST_F(ResultsRecording, EachLinesDaySumsAreThoseTheMigrationMakesOfTheRuns) {
  ASSERT_EQ(diagnostics("", "7\n7\n99\n").status, 0);
  std::vector<RunRecord> runs = stored_runs();
  ASSERT_EQ(runs.size(), 2u);
  // The second run written anew with an id whose first digit puts it in another row of
  // each line's day than the first.
  std::string error;
  std::unique_ptr<ResultsStore> store = open_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  ASSERT_NE(store, nullptr) << error;
  RunRecord moved;
  ASSERT_EQ(store->load_run(runs[1].id, &moved), StoreStatus::ok);
  ASSERT_EQ(store->delete_run(moved.id), StoreStatus::ok);
  moved.id[0] = runs[0].id[0] == '0' ? '1' : '0';
  ASSERT_EQ(store->write_run(moved, false), StoreStatus::ok);
  store.reset();

  const std::string stats = benchresults("stats").output;
  std::vector<std::string> written = sqlite_rows(DEFAULT_RESULTS_PATH, LINE_DAYS);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(sqlite_rows(DEFAULT_RESULTS_PATH, LINE_COUNTS), std::vector<std::string>{"2 in 2"});  // a row a run
  EXPECT_EQ(sums_made_by_the_migration(stats), written);
  EXPECT_EQ(benchresults("stats").output, stats);

  store = open_sqlite_store(DEFAULT_RESULTS_PATH, &error);
  ASSERT_EQ(store->delete_run(runs[0].id), StoreStatus::ok);
  store.reset();
  std::vector<std::string> remaining = sqlite_rows(DEFAULT_RESULTS_PATH, LINE_DAYS);
  ASSERT_EQ(remaining.size() * 2, written.size());
  EXPECT_EQ(sqlite_rows(DEFAULT_RESULTS_PATH, LINE_COUNTS), std::vector<std::string>{"1 in 1"});
  const std::string one = benchresults("stats").output;
  EXPECT_NE(one, stats);
  EXPECT_EQ(sums_made_by_the_migration(one), remaining);
  EXPECT_EQ(benchresults("stats").output, one);
}

}  // namespace
