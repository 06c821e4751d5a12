// The SQLite store: a file beside the CSV files, in WAL mode so that readers never wait
// for a writer, and a busy time-out so that two writers on one machine take turns.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "results/store/results_store.h"
#include "results/store/schema_sql.h"
#include "results/store/text_lists.h"

namespace {

constexpr int BUSY_TIMEOUT_MS = 30000;

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  Statement& text(int index, const std::string& value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int index, long long value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& real(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
    return *this;
  }
  Statement& null(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return statement_ == nullptr ? SQLITE_ERROR : sqlite3_step(statement_); }
  bool run() {
    bool done = step() == SQLITE_DONE;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return done;
  }
  std::string column_text(int column) const {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  long long column_integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double column_real(int column) const { return sqlite3_column_double(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

const char* const RUN_COLUMNS =
    "id, started, ended, station, operator, unit, instrument, fw_build_date, fw_build_time, fw_firmware, "
    "fw_target, fw_application, meter, software, kind, selector, verdict";

void read_run_columns(const Statement& row, RunRecord* run) {
  run->id = row.column_text(0);
  run->started = row.column_text(1);
  run->ended = row.column_text(2);
  run->station = row.column_text(3);
  run->operator_name = row.column_text(4);
  run->unit = row.column_text(5);
  run->instrument = static_cast<int>(row.column_integer(6));
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) run->firmware[i] = row.column_text(7 + static_cast<int>(i));
  run->meter = row.column_text(12);
  run->software = row.column_text(13);
  run->kind = row.column_text(14);
  run->selector = static_cast<int>(row.column_integer(15));
  run->verdict = row.column_text(16);
}

class SqliteStore final : public ResultsStore {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  ~SqliteStore() override { sqlite3_close(db_); }

  int write_run(const RunRecord& run, bool spooled) override {
    if (!exec("BEGIN IMMEDIATE")) return STORE_FAILED;
    bool ok = insert_run(run) && (!spooled || insert_spool(run.id));
    if (ok && changes_ == 1) ok = insert_lines(run) && insert_sweeps(run);
    if (!ok || !exec("COMMIT")) {
      exec("ROLLBACK");
      return STORE_FAILED;
    }
    return STORE_OK;
  }

  int list_runs(const RunFilter& filter, std::vector<RunSummary>* runs) override {
    std::string sql = std::string("SELECT ") + RUN_COLUMNS +
                      ", (SELECT count(*) FROM result_line l WHERE l.run_id = run.id),"
                      " (SELECT count(*) FROM result_line l WHERE l.run_id = run.id AND l.passed = 0)"
                      " FROM run WHERE (?1 = '' OR unit = ?1) AND (?2 = '' OR CAST(instrument AS TEXT) = ?2)"
                      " AND (?3 = '' OR station = ?3) AND (?4 = '' OR kind = ?4) AND (?5 = '' OR verdict = ?5)"
                      " AND (?6 = '' OR started >= ?6) AND (?7 = '' OR started < ?7) ORDER BY started, id";
    Statement select(db_, sql.c_str());
    select.text(1, filter.unit).text(2, filter.instrument).text(3, filter.station).text(4, filter.kind);
    select.text(5, filter.verdict).text(6, filter.since).text(7, filter.until);
    int status = 0;
    while ((status = select.step()) == SQLITE_ROW) {
      RunSummary summary;
      read_run_columns(select, &summary.run);
      summary.line_count = static_cast<int>(select.column_integer(17));
      summary.failed_count = static_cast<int>(select.column_integer(18));
      runs->push_back(std::move(summary));
    }
    return status == SQLITE_DONE ? STORE_OK : STORE_FAILED;
  }

  int load_run(const std::string& id, RunRecord* run) override {
    std::string sql = std::string("SELECT ") + RUN_COLUMNS + " FROM run WHERE substr(id, 1, length(?1)) = ?1 LIMIT 2";
    Statement select(db_, sql.c_str());
    select.text(1, id);
    int found = 0;
    int status = 0;
    while ((status = select.step()) == SQLITE_ROW) {
      if (++found == 1) read_run_columns(select, run);
    }
    if (status != SQLITE_DONE) return STORE_FAILED;
    if (found != 1 || id.empty()) return STORE_NOT_FOUND;
    return load_lines(run) && load_sweeps(run) ? STORE_OK : STORE_FAILED;
  }

  int trend(const std::string& name, const std::string& unit, std::vector<TrendPoint>* points) override {
    Statement select(db_,
                     "SELECT r.id, r.started, r.unit, l.position, l.occurrence, l.grp, l.value, l.low, l.high,"
                     " l.unit, l.passed FROM result_line l JOIN run r ON r.id = l.run_id"
                     " WHERE l.name = ?1 AND (?2 = '' OR r.unit = ?2) ORDER BY r.started, r.id, l.position");
    select.text(1, name).text(2, unit);
    int status = 0;
    while ((status = select.step()) == SQLITE_ROW) {
      TrendPoint point;
      point.run_id = select.column_text(0);
      point.started = select.column_text(1);
      point.unit = select.column_text(2);
      point.line.name = name;
      point.line.position = static_cast<int>(select.column_integer(3));
      point.line.occurrence = static_cast<int>(select.column_integer(4));
      point.line.group = select.column_text(5);
      point.line.value = select.column_real(6);
      point.line.low = select.column_real(7);
      point.line.high = select.column_real(8);
      point.line.unit = select.column_text(9);
      point.line.passed = select.column_integer(10) != 0;
      points->push_back(std::move(point));
    }
    return status == SQLITE_DONE ? STORE_OK : STORE_FAILED;
  }

  int spooled_runs(std::vector<std::string>* ids) override {
    Statement select(db_, "SELECT s.run_id FROM spool s JOIN run r ON r.id = s.run_id ORDER BY r.started, r.id");
    int status = 0;
    while ((status = select.step()) == SQLITE_ROW) ids->push_back(select.column_text(0));
    return status == SQLITE_DONE ? STORE_OK : STORE_FAILED;
  }

  int delete_run(const std::string& id) override {
    Statement remove(db_, "DELETE FROM run WHERE id = ?1");
    remove.text(1, id);
    return remove.run() ? STORE_OK : STORE_FAILED;
  }

  std::string error() const override { return sqlite3_errmsg(db_); }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  bool insert_run(const RunRecord& run) {
    std::string sql = std::string("INSERT INTO run (") + RUN_COLUMNS +
                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
                      " ON CONFLICT (id) DO NOTHING";
    Statement insert(db_, sql.c_str());
    insert.text(1, run.id).text(2, run.started).text(3, run.ended).text(4, run.station).text(5, run.operator_name);
    insert.text(6, run.unit).integer(7, run.instrument);
    for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) insert.text(8 + static_cast<int>(i), run.firmware[i]);
    insert.text(13, run.meter).text(14, run.software).text(15, run.kind).integer(16, run.selector);
    insert.text(17, run.verdict);
    bool ok = insert.run();
    changes_ = sqlite3_changes(db_);
    return ok;
  }

  bool insert_spool(const std::string& id) {
    Statement insert(db_, "INSERT INTO spool (run_id) VALUES (?1) ON CONFLICT (run_id) DO NOTHING");
    insert.text(1, id);
    int run_changes = changes_;
    bool ok = insert.run();
    changes_ = run_changes;
    return ok;
  }

  bool insert_lines(const RunRecord& run) {
    Statement insert(db_,
                     "INSERT INTO result_line (run_id, position, occurrence, grp, name, value, low, high, unit,"
                     " passed, sweep) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (const ResultLine& line : run.lines) {
      insert.text(1, run.id).integer(2, line.position).integer(3, line.occurrence).text(4, line.group);
      insert.text(5, line.name).real(6, line.value).real(7, line.low).real(8, line.high).text(9, line.unit);
      insert.integer(10, line.passed ? 1 : 0).integer(11, line.sweep);
      if (!insert.run()) return false;
    }
    return true;
  }

  bool insert_sweeps(const RunRecord& run) {
    Statement sweep_insert(db_,
                           "INSERT INTO sweep (run_id, position, grp, name, columns, units) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Statement point_insert(db_,
                           "INSERT INTO sweep_point (run_id, sweep, point, v0, v1, v2, v3, v4, v5, v6, v7)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
      const RecordedSweep& sweep = run.sweeps[s];
      sweep_insert.text(1, run.id).integer(2, static_cast<long long>(s)).text(3, sweep.group).text(4, sweep.name);
      sweep_insert.text(5, join_list(sweep.columns)).text(6, join_list(sweep.units));
      if (!sweep_insert.run()) return false;
      for (std::size_t row = 0; row < sweep.rows(); ++row) {
        point_insert.text(1, run.id).integer(2, static_cast<long long>(s)).integer(3, static_cast<long long>(row));
        for (std::size_t c = 0; c < MAX_SWEEP_COLUMNS; ++c) {
          int index = 4 + static_cast<int>(c);
          if (c < sweep.columns.size()) {
            point_insert.real(index, sweep.at(row, c));
          } else {
            point_insert.null(index);
          }
        }
        if (!point_insert.run()) return false;
      }
    }
    return true;
  }

  bool load_lines(RunRecord* run) {
    Statement select(db_,
                     "SELECT position, occurrence, grp, name, value, low, high, unit, passed, sweep FROM result_line"
                     " WHERE run_id = ?1 ORDER BY position");
    select.text(1, run->id);
    int status = 0;
    while ((status = select.step()) == SQLITE_ROW) {
      ResultLine line;
      line.position = static_cast<int>(select.column_integer(0));
      line.occurrence = static_cast<int>(select.column_integer(1));
      line.group = select.column_text(2);
      line.name = select.column_text(3);
      line.value = select.column_real(4);
      line.low = select.column_real(5);
      line.high = select.column_real(6);
      line.unit = select.column_text(7);
      line.passed = select.column_integer(8) != 0;
      line.sweep = static_cast<int>(select.column_integer(9));
      run->lines.push_back(std::move(line));
    }
    return status == SQLITE_DONE;
  }

  bool load_sweeps(RunRecord* run) {
    Statement sweeps(db_, "SELECT grp, name, columns, units FROM sweep WHERE run_id = ?1 ORDER BY position");
    sweeps.text(1, run->id);
    int status = 0;
    while ((status = sweeps.step()) == SQLITE_ROW) {
      RecordedSweep& sweep = run->sweeps.emplace_back();
      sweep.group = sweeps.column_text(0);
      sweep.name = sweeps.column_text(1);
      std::string columns = sweeps.column_text(2);
      std::size_t count = columns.empty() ? 0 : static_cast<std::size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;
      sweep.columns = split_list(columns, count);
      sweep.units = split_list(sweeps.column_text(3), count);
    }
    if (status != SQLITE_DONE) return false;
    Statement points(db_,
                     "SELECT sweep, v0, v1, v2, v3, v4, v5, v6, v7 FROM sweep_point WHERE run_id = ?1"
                     " ORDER BY sweep, point");
    points.text(1, run->id);
    while ((status = points.step()) == SQLITE_ROW) {
      auto index = static_cast<std::size_t>(points.column_integer(0));
      if (index >= run->sweeps.size()) continue;
      RecordedSweep& sweep = run->sweeps[index];
      for (std::size_t c = 0; c < sweep.columns.size() && c < MAX_SWEEP_COLUMNS; ++c) {
        sweep.values.push_back(points.column_real(1 + static_cast<int>(c)));
      }
    }
    return status == SQLITE_DONE;
  }

  sqlite3* db_;
  int changes_ = 0;
};

bool prepare_schema(sqlite3* db) {
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, RESULTS_SCHEMA_SQL, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "INSERT INTO schema_version (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version)",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  return ok;
}

}  // namespace

std::unique_ptr<ResultsStore> open_sqlite_store(const std::string& path, std::string* error) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      !prepare_schema(db)) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_unique<SqliteStore>(db);
}
