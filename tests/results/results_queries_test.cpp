// The store's reads on a small mixed store: benchresults list, trend and show select
// exactly the rows that the one query of each (every filter as `($n = '' OR col = $n)`,
// over all rows) selects, on a store of the latest version and on one of version 2
// that a reader takes without its indexes; and the queries with a filter go through an
// index of the column, not through every run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "results/store/results_store.h"
#include "results/store/sql_engine.h"
#include "support/results_session.h"
#include "support/stderr_run.h"

using namespace resultstest;

namespace {

constexpr const char* STORE = "mixed.sqlite";

// The store's rows for `sql` with text parameters $1, $2, ..., each row its columns joined by '|'.
std::vector<std::string> rows_of(const std::string& sql, const std::vector<std::string>& params) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(STORE, &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
  }
  for (std::size_t i = 0; statement != nullptr && i < params.size(); ++i) {
    sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const unsigned char* text = sqlite3_column_text(statement, c);
      row += (c == 0 ? "" : "|") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void exec(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(STORE, &db);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// 60 runs over 3 units, 4 instruments, 2 stations, the kinds and verdicts, some starting
// at the same time; each with lines of two names, one of them twice in some runs.
std::vector<RunRecord> mixed_runs() {
  const char* kinds[] = {"basic", "output", "warmup", "calibration"};
  const char* verdicts[] = {VERDICT_PASS, VERDICT_FAIL, VERDICT_INCOMPLETE, VERDICT_ABORTED};
  std::vector<RunRecord> runs;
  for (int n = 0; n < 60; ++n) {
    RunRecord& run = runs.emplace_back();
    char id[40];
    std::snprintf(id, sizeof id, "%02x%06x-0000-4000-8000-%012d", (n * 37) % 256, n % 7, n);
    run.id = id;
    char started[40];
    std::snprintf(started, sizeof started, "2026-01-%02dT12:00:%02d.000Z", 1 + n % 9, n % 4);
    run.started = started;
    run.ended = std::string(started).replace(14, 2, n % 2 == 0 ? "05" : "03");
    run.station = n % 5 == 0 ? "bench-2" : "bench-1";
    run.unit = "SN" + std::to_string(n % 3);
    run.instrument = n % 4 == 3 ? 12 : n % 4;
    run.kind = kinds[n % 4];
    run.verdict = verdicts[(n / 4) % 4];
    for (int position = 1; position <= 2 + n % 2; ++position) {
      ResultLine& line = run.lines.emplace_back();
      line.position = position;
      line.name = position == 1 ? "Offset DAC POS Gain" : "Linearity";
      line.occurrence = position == 3 ? 2 : 1;
      line.value = n + position / 10.0;
      line.low = 0;
      line.high = 100;
      line.unit = "V";
      line.passed = n % 6 != 0;
    }
  }
  return runs;
}

// The `wanted` words (from 0) of each line after the heading, joined by '|'.
std::vector<std::string> columns_of(const std::string& output, const std::vector<int>& wanted) {
  std::vector<std::string> rows;
  std::istringstream lines(output);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> all;
    for (std::string word; words >> word;) all.push_back(word);
    std::string row;
    for (int w : wanted) row += (row.empty() ? "" : "|") + (w < static_cast<int>(all.size()) ? all[w] : "");
    rows.push_back(row);
  }
  return rows;
}

testsupport::SplitRun benchresults(std::vector<std::string> args) {
  args.insert(args.begin(), {BENCHRESULTS_PATH, "--store", STORE});
  return testsupport::run_split(args, "", {{"BENCHSOURCE_RESULTS", ""}});
}

// The filter of benchresults list options.
RunFilter filter_of(const std::vector<std::string>& options) {
  static const std::map<std::string, std::string RunFilter::*> FIELDS = {
      {"--unit", &RunFilter::unit},       {"--instrument", &RunFilter::instrument}, {"--station", &RunFilter::station},
      {"--kind", &RunFilter::kind},       {"--verdict", &RunFilter::verdict},       {"--since", &RunFilter::since},
      {"--until", &RunFilter::until}};
  RunFilter filter;
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) filter.*FIELDS.at(options[i]) = options[i + 1];
  return filter;
}

// Options of benchresults list (times in the form the store holds them).
const std::vector<std::string> LIST_CASES[] = {
    {},
    {"--unit", "SN1"},
    {"--unit", "SN9"},
    {"--instrument", "12"},
    {"--instrument", "012"},  // not the text of 12
    {"--instrument", "0"},
    {"--instrument", "x"},
    {"--station", "bench-2"},
    {"--kind", "warmup"},
    {"--verdict", "fail"},
    {"--since", "2026-01-04T00:00:00.000Z"},
    {"--until", "2026-01-04T12:00:02.000Z"},
    {"--unit", "SN2", "--kind", "basic", "--since", "2026-01-02T00:00:00.000Z", "--until", "2026-01-08T00:00:00.000Z"},
    {"--station", "bench-1", "--verdict", "pass", "--instrument", "1"},
};

// The queries of list, trend and show as one text whatever the filter.
const char* const LIST_BEFORE =
    "SELECT id FROM run WHERE ($1 = '' OR unit = $1) AND ($2 = '' OR CAST(instrument AS TEXT) = $2)"
    " AND ($3 = '' OR station = $3) AND ($4 = '' OR kind = $4) AND ($5 = '' OR verdict = $5)"
    " AND ($6 = '' OR started >= $6) AND ($7 = '' OR started < $7) ORDER BY started, ended, id";
const char* const TREND_BEFORE =
    "SELECT l.run_id, r.unit, l.occurrence FROM result_line l JOIN run r ON r.id = l.run_id"
    " WHERE l.name = $1 AND ($2 = '' OR r.unit = $2) ORDER BY r.started, r.ended, r.id, l.position";
const char* const SHOW_BEFORE =
    "SELECT id FROM run WHERE substr(id, 1, length(CAST($1 AS TEXT))) = $1 ORDER BY id LIMIT 2";

class StoreQueries : public ResultsRecording, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ResultsRecording::SetUp();
    std::string error;
    std::unique_ptr<ResultsStore> store = open_sqlite_store(STORE, &error);
    ASSERT_NE(store, nullptr) << error;
    for (const RunRecord& run : mixed_runs()) ASSERT_EQ(store->write_run(run, false), StoreStatus::ok);
    store.reset();
    if (GetParam()) {  // the store as version 2 made it
      exec("DROP INDEX run_instrument; DROP INDEX run_station; DROP INDEX run_kind; DROP INDEX run_verdict;"
           " DROP INDEX result_line_name_run; CREATE INDEX result_line_name ON result_line (name);"
           " DROP INDEX run_started; CREATE INDEX run_started ON run (started);"
           " DROP INDEX run_unit; CREATE INDEX run_unit ON run (unit, started);"
           " UPDATE schema_version SET version = 2");
    }
  }
};

TEST_P(StoreQueries, ListSelectsWhatEveryFilterSelectedBefore) {
  for (const std::vector<std::string>& c : LIST_CASES) {
    std::string shown;
    for (const std::string& option : c) shown += option + " ";
    const RunFilter f = filter_of(c);
    std::vector<std::string> before =
        rows_of(LIST_BEFORE, {f.unit, f.instrument, f.station, f.kind, f.verdict, f.since, f.until});
    std::vector<std::string> options = {"list"};
    options.insert(options.end(), c.begin(), c.end());
    testsupport::SplitRun listed = benchresults(options);
    EXPECT_EQ(listed.error, "") << shown;
    EXPECT_EQ(columns_of(listed.output, {1}), before) << shown;
  }
  // A filter that selects a few and one that selects none, checked to be such.
  EXPECT_EQ(rows_of(LIST_BEFORE, {"SN1", "", "", "", "", "", ""}).size(), 20u);
  EXPECT_TRUE(rows_of(LIST_BEFORE, {"", "012", "", "", "", "", ""}).empty());
}

TEST_P(StoreQueries, TrendAndShowSelectWhatTheySelectedBefore) {
  for (const char* name : {"Offset DAC POS Gain", "Linearity"}) {
    for (const char* unit : {"", "SN0", "SN2"}) {
      std::vector<std::string> trend = {"trend", name};
      if (*unit != '\0') trend.insert(trend.end(), {"--unit", unit});
      std::vector<std::string> before = rows_of(TREND_BEFORE, {name, unit});
      ASSERT_FALSE(before.empty());
      EXPECT_EQ(columns_of(benchresults(trend).output, {1, 2, 3}), before) << name << " of " << unit;
    }
  }
  // Leading parts of ids: unique, shared by two, by none, and the byte after which the range ends.
  for (const char* prefix : {"25000001", "00", "0", "25000001-0000-4000-8000-000000000001", "4a", "ff", "\xff", "9"}) {
    std::vector<std::string> before = rows_of(SHOW_BEFORE, {prefix});
    testsupport::SplitRun shown = benchresults({"show", prefix});
    if (before.size() == 1) {
      EXPECT_EQ(shown.output.substr(0, 4 + before[0].size()), "run " + before[0]) << prefix;
    } else {
      EXPECT_EQ(shown.error, "benchsource: benchresults: no single run " + std::string(prefix) + "\n") << prefix;
    }
  }
}

// A store of version 2 gets the indexes of a new store from the next writer that opens it.
TEST_P(StoreQueries, AWriterGivesAVersionTwoStoreTheLatestIndexes) {
  const std::string INDEXES = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
  std::vector<std::string> before = rows_of(INDEXES, {});
  std::string error;
  ASSERT_NE(open_sqlite_store(STORE, &error), nullptr) << error;
  std::vector<std::string> after = rows_of(INDEXES, {});
  fs::remove(STORE);
  ASSERT_NE(open_sqlite_store(STORE, &error), nullptr) << error;
  EXPECT_EQ(after, rows_of(INDEXES, {}));
  EXPECT_EQ(before == after, !GetParam());
  EXPECT_EQ(rows_of("SELECT version FROM schema_version", {}),
            std::vector<std::string>{std::to_string(SCHEMA_VERSION)});
}

// An engine over the SQLite file that answers each query as the store's does, and keeps
// the plan SQLite made for it.
class PlannedEngine final : public SqlEngine, public SqlRow {
 public:
  explicit PlannedEngine(std::vector<std::string>* plans) : plans_(plans) {
    sqlite3_open_v2(STORE, &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  ~PlannedEngine() override { sqlite3_close(db_); }
  StoreStatus query(const char* sql, const std::vector<std::string>& params,
                    const std::function<void(const SqlRow&)>& row) override {
    std::string plan;
    if (run(("EXPLAIN QUERY PLAN " + std::string(sql)).c_str(), params,
            [&](const SqlRow&) { plan += (plan.empty() ? "" : "; ") + text(3); }) != StoreStatus::ok) {
      return StoreStatus::failed;
    }
    plans_->push_back(plan);
    return run(sql, params, row);
  }
  StoreStatus write_run(const RunRecord&, bool) override { return StoreStatus::failed; }
  std::string error() const override { return sqlite3_errmsg(db_); }
  bool orders_text_by_bytes() const override { return true; }
  std::string text(int column) const override {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  long long integer(int column) const override { return sqlite3_column_int64(statement_, column); }
  double real(int column) const override { return sqlite3_column_double(statement_, column); }

 private:
  StoreStatus run(const char* sql, const std::vector<std::string>& params,
                  const std::function<void(const SqlRow&)>& row) {
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) return StoreStatus::failed;
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string name = "$" + std::to_string(i + 1);
      sqlite3_bind_text(statement_, sqlite3_bind_parameter_index(statement_, name.c_str()), params[i].c_str(), -1,
                        SQLITE_TRANSIENT);
    }
    while (sqlite3_step(statement_) == SQLITE_ROW) row(*this);
    bool done = sqlite3_errcode(db_) == SQLITE_DONE || sqlite3_errcode(db_) == SQLITE_OK;
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    return done ? StoreStatus::ok : StoreStatus::failed;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::vector<std::string>* plans_;
};

struct PlanCase {
  const char* what;
  std::function<StoreStatus(ResultsStore&)> read;
  const char* plan;  // of the read's first query, as SQLite gives it: a listing needs no sorting
};

TEST_F(ResultsRecording, EachFilterGoesThroughItsIndex) {
  {
    std::string error;
    std::unique_ptr<ResultsStore> store = open_sqlite_store(STORE, &error);
    ASSERT_NE(store, nullptr) << error;
    for (const RunRecord& run : mixed_runs()) ASSERT_EQ(store->write_run(run, false), StoreStatus::ok);
  }
  auto list = [](const std::vector<std::string>& options) {
    return [filter = filter_of(options)](ResultsStore& store) {
      return store.list_runs(filter, [](const RunSummary&) {});
    };
  };
  auto trend = [](const char* unit) {
    return [unit](ResultsStore& store) { return store.trend("Linearity", unit, [](const TrendPoint&) {}); };
  };
  const PlanCase cases[] = {
      {"list", list({}), "SCAN run USING INDEX run_started"},
      {"list --unit", list({"--unit", "SN1"}), "SEARCH run USING INDEX run_unit (unit=?)"},
      {"list --instrument", list({"--instrument", "12"}),
       "SEARCH run USING INDEX run_instrument (instrument=?)"},
      {"list --station", list({"--station", "bench-2"}),
       "SEARCH run USING INDEX run_station (station=?)"},
      {"list --kind", list({"--kind", "basic"}),
       "SEARCH run USING INDEX run_kind (kind=?)"},
      {"list --verdict", list({"--verdict", "fail"}),
       "SEARCH run USING INDEX run_verdict (verdict=?)"},
      {"list --since --until", list({"--since", "2026-01-02T00:00:00.000Z", "--until", "2026-01-03T00:00:00.000Z"}),
       "SEARCH run USING INDEX run_started (started>? AND started<?)"},
      {"list --unit --since", list({"--unit", "SN1", "--since", "2026-01-02T00:00:00.000Z"}),
       "SEARCH run USING INDEX run_unit (unit=? AND started>?)"},
      {"trend", trend(""),
       "SEARCH l USING INDEX result_line_name_run (name=?); SEARCH r USING INDEX sqlite_autoindex_run_1 (id=?); "
       "USE TEMP B-TREE FOR ORDER BY"},
      {"trend --unit", trend("SN1"),
       "SEARCH r USING COVERING INDEX run_unit (unit=?); "
       "SEARCH l USING INDEX result_line_name_run (name=? AND run_id=?); "
       "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"},
      {"show", [](ResultsStore& store) { RunRecord run; return store.load_run("25", &run); },
       "SEARCH run USING INDEX sqlite_autoindex_run_1 (id>? AND id<?)"},
  };
  for (const PlanCase& c : cases) {
    std::vector<std::string> plans;
    std::string error;
    std::unique_ptr<ResultsStore> store = make_sql_store(std::make_unique<PlannedEngine>(&plans), &error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_EQ(c.read(*store), StoreStatus::ok) << c.what;
    ASSERT_GE(plans.size(), 2u) << c.what;  // the store's version, then the read
    EXPECT_EQ(plans[1], c.plan) << c.what;
  }
}

// A trend of a unit reads its runs, then each run's lines of the name: on a store of
// version 2 too, whose index of the name alone would read every run's line for each run.
TEST_P(StoreQueries, ATrendOfAUnitReadsItsRunsThenTheirLines) {
  std::vector<std::string> plans;
  std::string error;
  std::unique_ptr<ResultsStore> store = make_sql_store(std::make_unique<PlannedEngine>(&plans), &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<TrendPoint> points;
  ASSERT_EQ(store->trend("Linearity", "SN1", &points), StoreStatus::ok);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1], GetParam() ? "SEARCH r USING INDEX run_unit (unit=?); "
                                   "SEARCH l USING INDEX sqlite_autoindex_result_line_1 (run_id=?); "
                                   "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"
                                 : "SEARCH r USING COVERING INDEX run_unit (unit=?); "
                                   "SEARCH l USING INDEX result_line_name_run (name=? AND run_id=?); "
                                   "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY");
  EXPECT_EQ(points.size(), 30u);  // 20 runs, 10 of them with a second Linearity line
}

INSTANTIATE_TEST_SUITE_P(Versions, StoreQueries, ::testing::Values(false, true),
                         [](const auto& version) { return std::string(version.param ? "Version2" : "Latest"); });

}  // namespace
