// The SQLite store: a file beside the CSV files, in WAL mode so that readers never wait
// for a writer, and a busy time-out so that two writers on one machine take turns. Each
// commit is synced (synchronous=FULL): in WAL mode NORMAL syncs only at a checkpoint,
// which never comes while another connection holds the store open.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "results/store/results_store.h"
#include "results/store/sql_engine.h"
#include "results/store/schema_migrations.h"
#include "results/store/schema_sql.h"
#include "results/store/text_lists.h"

namespace {

constexpr int BUSY_TIMEOUT_MS = 30000;

// Each connection is used by one thread at a time (the writer thread opens its own), so
// it goes without SQLite's lock around every call.
constexpr int ONE_THREAD_AT_A_TIME = SQLITE_OPEN_NOMUTEX;

// A column's parameter in a statement of a table's COLUMN_LIST and PARAMETERS ($1, $2, ...
// in order, which SQLite numbers in the order they come): its place in the list, from 1.
constexpr int at(int column) { return column + 1; }

// Runs every statement in the text in turn and stops at the first that fails; the reason stays in
// sqlite3_errmsg until the next call on the connection.
bool exec_all(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A prepared statement that finalizes itself, and the row it stands on.
class Statement final : public SqlRow {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() override { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  Statement& bind_text(int index, const std::string& value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_integer(int index, long long value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& bind_real(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
    return *this;
  }
  Statement& bind_null(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return statement_ == nullptr ? SQLITE_ERROR : sqlite3_step(statement_); }
  bool run() {
    if (statement_ == nullptr) return false;  // not prepared (a table not as this program makes it)
    bool done = step() == SQLITE_DONE;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return done;
  }
  sqlite3_stmt* handle() const { return statement_; }
  std::string text(int column) const override {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value),
                                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                            : std::string();
  }
  long long integer(int column) const override { return sqlite3_column_int64(statement_, column); }
  // SQLite keeps a NaN as NULL.
  double real(int column) const override {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL ? std::nan("")
                                                                  : sqlite3_column_double(statement_, column);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteEngine final : public SqlEngine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db) {}
  ~SqliteEngine() override { sqlite3_close(db_); }

  StoreStatus write_run(const RunRecord& run, bool spooled) override {
    if (!exec("BEGIN IMMEDIATE")) return StoreStatus::failed;
    bool ok = insert_run(run) && (!spooled || insert_spool(run.id));
    if (ok && changes_ == 1) ok = insert_basis(run) && insert_lines(run) && add_line_days(run) && insert_decisions(run) &&
                                 insert_sweeps(run);
    if (!ok || !exec("COMMIT")) {
      last_error_ = sqlite3_errmsg(db_);
      exec("ROLLBACK");
      return StoreStatus::failed;
    }
    return StoreStatus::ok;
  }

  StoreStatus query(const char* sql, const std::vector<std::string>& params,
            const std::function<void(const SqlRow&)>& row) override {
    Statement statement(db_, sql);
    if (!statement.ok()) {
      last_error_ = sqlite3_errmsg(db_);
      return StoreStatus::failed;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string name = "$" + std::to_string(i + 1);
      statement.bind_text(sqlite3_bind_parameter_index(statement.handle(), name.c_str()), params[i]);
    }
    int status = 0;
    while ((status = statement.step()) == SQLITE_ROW) row(statement);
    if (status == SQLITE_DONE) return StoreStatus::ok;
    last_error_ = sqlite3_errmsg(db_);
    return StoreStatus::failed;
  }

  std::string error() const override { return last_error_; }
  bool orders_text_by_bytes() const override { return true; }

 private:
  bool exec(const char* sql) { return exec_all(db_, sql); }

  bool insert_run(const RunRecord& run) {
    std::string sql = std::string("INSERT INTO run (") + RUN_COLUMN_LIST + ") VALUES (" + RUN_PARAMETERS +
                      ") ON CONFLICT (id) DO NOTHING";
    Statement insert(db_, sql.c_str());
    insert.bind_text(at(RUN_COLUMN_ID), run.id).bind_text(at(RUN_COLUMN_STARTED), run.started);
    insert.bind_text(at(RUN_COLUMN_ENDED), run.ended).bind_text(at(RUN_COLUMN_STATION), run.station);
    insert.bind_text(at(RUN_COLUMN_OPERATOR), run.operator_name).bind_text(at(RUN_COLUMN_UNIT), run.unit);
    insert.bind_integer(at(RUN_COLUMN_INSTRUMENT), run.instrument);
    for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
      insert.bind_text(at(RUN_COLUMN_FIRST_FIRMWARE + static_cast<int>(i)), run.firmware[i]);
    }
    insert.bind_text(at(RUN_COLUMN_METER), run.meter).bind_text(at(RUN_COLUMN_SOFTWARE), run.software);
    insert.bind_text(at(RUN_COLUMN_KIND), run.kind).bind_integer(at(RUN_COLUMN_SELECTOR), run.selector);
    insert.bind_text(at(RUN_COLUMN_VERDICT), run.verdict);
    insert.bind_integer(at(RUN_COLUMN_LINE_COUNT), static_cast<long long>(run.lines.size()));
    insert.bind_integer(at(RUN_COLUMN_FAILED_COUNT), failed_lines(run));
    insert.bind_integer(at(RUN_COLUMN_FAILED_READINGS), run.failed_readings);
    bool ok = insert.run();
    changes_ = sqlite3_changes(db_);
    return ok;
  }

  bool insert_basis(const RunRecord& run) {
    std::string sql =
        std::string("INSERT INTO run_basis (") + RUN_BASIS_COLUMN_LIST + ") VALUES (" + RUN_BASIS_PARAMETERS + ")";
    Statement insert(db_, sql.c_str());
    insert.bind_text(at(RUN_BASIS_COLUMN_RUN_ID), run.id);
    insert.bind_text(at(RUN_BASIS_COLUMN_LIMIT_SET), run.limit_set);
    insert.bind_text(at(RUN_BASIS_COLUMN_LIMIT_SET_SHA256), run.limit_set_sha256);
    insert.bind_text(at(RUN_BASIS_COLUMN_PLAN), run.plan).bind_text(at(RUN_BASIS_COLUMN_PLAN_SHA256), run.plan_sha256);
    insert.bind_text(at(RUN_BASIS_COLUMN_METER_ASSET), run.meter_asset);
    insert.bind_text(at(RUN_BASIS_COLUMN_METER_ASSET_MODEL), run.meter_asset_model);
    insert.bind_text(at(RUN_BASIS_COLUMN_METER_CALIBRATED), run.meter_calibrated);
    insert.bind_text(at(RUN_BASIS_COLUMN_METER_DUE), run.meter_due);
    insert.bind_integer(at(RUN_BASIS_COLUMN_METER_OVERDUE), run.meter_overdue ? 1 : 0);
    insert.bind_text(at(RUN_BASIS_COLUMN_DECISION_RULE), run.decision_rule);
    return insert.run();
  }

  bool insert_decisions(const RunRecord& run) {
    std::string sql = std::string("INSERT INTO line_decision (") + LINE_DECISION_COLUMN_LIST + ") VALUES (" +
                      LINE_DECISION_PARAMETERS + ")";
    Statement insert(db_, sql.c_str());
    for (const ResultLine& line : run.lines) {
      if (line.decision.empty()) continue;
      insert.bind_text(at(LINE_DECISION_COLUMN_RUN_ID), run.id);
      insert.bind_integer(at(LINE_DECISION_COLUMN_POSITION), line.position);
      insert.bind_real(at(LINE_DECISION_COLUMN_UNCERTAINTY), line.uncertainty);
      insert.bind_text(at(LINE_DECISION_COLUMN_DECISION), line.decision);
      if (!insert.run()) return false;
    }
    return true;
  }

  bool insert_spool(const std::string& id) {
    // A run that is already spooled keeps its entry, and the insert still counts as a success.
    Statement insert(db_, "INSERT INTO spool (run_id) VALUES (?1) ON CONFLICT (run_id) DO NOTHING");
    insert.bind_text(1, id);
    int run_changes = changes_;
    bool ok = insert.run();
    changes_ = run_changes;
    return ok;
  }

  bool insert_lines(const RunRecord& run) {
    std::string sql = std::string("INSERT INTO result_line (") + RESULT_LINE_COLUMN_LIST + ") VALUES (" +
                      RESULT_LINE_PARAMETERS + ")";
    Statement insert(db_, sql.c_str());
    for (const ResultLine& line : run.lines) {
      insert.bind_text(at(RESULT_LINE_COLUMN_RUN_ID), run.id);
      insert.bind_integer(at(RESULT_LINE_COLUMN_POSITION), line.position);
      insert.bind_integer(at(RESULT_LINE_COLUMN_OCCURRENCE), line.occurrence);
      insert.bind_text(at(RESULT_LINE_COLUMN_GRP), line.group).bind_text(at(RESULT_LINE_COLUMN_NAME), line.name);
      insert.bind_real(at(RESULT_LINE_COLUMN_VALUE), line.value).bind_real(at(RESULT_LINE_COLUMN_LOW), line.low);
      insert.bind_real(at(RESULT_LINE_COLUMN_HIGH), line.high).bind_text(at(RESULT_LINE_COLUMN_UNIT), line.unit);
      insert.bind_integer(at(RESULT_LINE_COLUMN_PASSED), line.passed ? 1 : 0);
      insert.bind_integer(at(RESULT_LINE_COLUMN_SWEEP), line.sweep);
      if (!insert.run()) return false;
    }
    return true;
  }

  // The run's lines added to their day's sums, each as the store's SQL takes it (a NaN is
  // NULL there: no value, no limit).
  bool add_line_days(const RunRecord& run) {
    Statement insert(db_, "INSERT INTO line_day (kind, day, station, shard, name, occurrence, low, high, value_count,"
                          " value_sum, square_sum, value_min, value_max) VALUES (?1, ?2, ?3, "
                          BENCHSOURCE_LINE_SHARD("instr", "?11") ", ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?10)"
                          BENCHSOURCE_LINE_DAY_ADDED("min", "max"));
    std::string day = run.started.substr(0, 10);
    for (const ResultLine& line : run.lines) {
      if (std::isnan(line.value)) continue;
      double mid = (line.low + line.high) / 2;
      double reference = !std::isnan(mid) ? mid : !std::isnan(line.low) ? line.low : !std::isnan(line.high) ? line.high : 0;
      double d = line.value - reference;
      insert.bind_text(1, run.kind).bind_text(2, day).bind_text(3, run.station).bind_text(4, line.name);
      insert.bind_integer(5, line.occurrence).bind_real(6, line.low).bind_real(7, line.high);
      insert.bind_real(8, d).bind_real(9, d * d).bind_real(10, line.value).bind_text(11, run.id);
      if (!insert.run()) return false;
    }
    return true;
  }

  bool insert_sweeps(const RunRecord& run) {
    std::string sql = std::string("INSERT INTO sweep (") + SWEEP_COLUMN_LIST + ") VALUES (" + SWEEP_PARAMETERS + ")";
    Statement insert(db_, sql.c_str());
    for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
      const RecordedSweep& sweep = run.sweeps[s];
      insert.bind_text(at(SWEEP_COLUMN_RUN_ID), run.id);
      insert.bind_integer(at(SWEEP_COLUMN_POSITION), static_cast<long long>(s));
      insert.bind_text(at(SWEEP_COLUMN_GRP), sweep.group).bind_text(at(SWEEP_COLUMN_NAME), sweep.name);
      insert.bind_text(at(SWEEP_COLUMN_COLUMNS), join_list(sweep.columns));
      insert.bind_text(at(SWEEP_COLUMN_UNITS), join_list(sweep.units));
      insert.bind_text(at(SWEEP_COLUMN_POINTS), format_points(sweep));
      if (!insert.run()) return false;
    }
    return true;
  }

  sqlite3* db_;
  int changes_ = 0;
  std::string last_error_;
};

// The version the store's schema has; 0 when it has none yet.
long long schema_version_of(sqlite3* db) {
  // On a new file the table is missing, so the prepare fails and the step gives no row; on an
  // empty table max() gives one NULL row. Both come out as 0.
  Statement select(db, "SELECT max(version) FROM schema_version");
  return select.step() == SQLITE_ROW ? select.integer(0) : 0;
}

// An older store's migration steps, inside the schema's transaction.
bool migrate(sqlite3* db) {
  long long version = schema_version_of(db);
  for (const SchemaMigration& step : SCHEMA_MIGRATIONS) {
    if (version >= step.version) continue;
    if ((step.sqlite_sql != nullptr && !exec_all(db, step.sqlite_sql)) || !exec_all(db, step.sql)) return false;
  }
  return true;
}

// The store switched to its write-ahead log. Two programs that open a new store at
// once both ask for the switch, and SQLite refuses the second at once, without its busy
// handler: it is asked again until the busy time-out.
bool use_write_ahead_log(sqlite3* db) {
  constexpr int PAUSE_MS = 10;
  for (int waited = 0;; waited += PAUSE_MS) {
    int status = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (status == SQLITE_OK) return true;
    if ((status & 0xff) != SQLITE_BUSY || waited >= BUSY_TIMEOUT_MS) return false;
    sqlite3_sleep(PAUSE_MS);
  }
}

// The connection set up and the schema made sure of (its script and an older store's
// migration run only on a store that does not hold this version yet, in one
// transaction); false (with the reason) when it cannot be.
bool prepare_schema(sqlite3* db, SqliteSync sync, std::string* error) {
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  bool ok = use_write_ahead_log(db) && exec_all(db, "PRAGMA foreign_keys=ON") &&
            exec_all(db, sync == SqliteSync::every_commit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  if (ok && schema_version_of(db) >= SCHEMA_VERSION) return true;
  if (ok && exec_all(db, "BEGIN IMMEDIATE") && exec_all(db, RESULTS_SCHEMA_SQL) && migrate(db) &&
      exec_all(db, "COMMIT")) {
    return true;
  }
  *error = sqlite3_errmsg(db);
  exec_all(db, "ROLLBACK");
  return false;
}

// The file opened with `flags` and its schema made sure of.
std::unique_ptr<ResultsStore> open_sqlite_file(const std::string& path, int flags, SqliteSync sync,
                                              std::string* error) {
  sqlite3* db = nullptr;
  std::string reason = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, flags | ONE_THREAD_AT_A_TIME, nullptr) != SQLITE_OK) {
    if (db != nullptr) reason = sqlite3_errmsg(db);
  } else if (prepare_schema(db, sync, &reason)) {
    return make_sql_store(std::make_unique<SqliteEngine>(db), error);
  }
  *error = path + ": " + reason;
  sqlite3_close(db);
  return nullptr;
}

// `path` as a URI file name with `query`: the characters a URI gives a meaning escaped,
// and an absolute path after an empty authority.
std::string file_uri(const std::string& path, const char* query) {
  std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
  for (char c : path) {
    if (c == '%') uri += "%25";
    else if (c == '?') uri += "%3f";
    else if (c == '#') uri += "%23";
    else uri += c;
  }
  return uri + "?" + query;
}

// The store opened for reading only, with the URI `query`; nullptr (with the reason)
// when it cannot be opened or read.
std::unique_ptr<ResultsStore> open_for_reading(const std::string& path, const char* query, std::string* error) {
  sqlite3* db = nullptr;
  std::string uri = file_uri(path, query);
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | ONE_THREAD_AT_A_TIME, nullptr) !=
      SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  std::unique_ptr<ResultsStore> store = make_sql_store(std::make_unique<SqliteEngine>(db), error);
  if (store == nullptr) *error = path + ": " + *error;
  return store;
}

bool has_content(const std::string& path) {
  std::error_code missing;
  std::uintmax_t size = std::filesystem::file_size(path, missing);
  return !missing && size > 0;
}

}  // namespace

std::unique_ptr<ResultsStore> open_sqlite_store(const std::string& path, std::string* error, SqliteSync sync) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  return open_sqlite_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, sync, error);
}

std::unique_ptr<ResultsStore> open_existing_sqlite_store(const std::string& path, std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    *error = "no results store at " + path;
    return nullptr;
  }
  // Without CREATE, a file gone since the check above is an error, not a new store.
  return open_sqlite_file(path, SQLITE_OPEN_READWRITE, SqliteSync::every_commit, error);
}

std::unique_ptr<ResultsStore> open_readable_sqlite_store(const std::string& path, std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    *error = "no results store at " + path;
    return nullptr;
  }
  std::unique_ptr<ResultsStore> store = open_for_reading(path, "mode=ro", error);
  // A reader needs the store's shared-memory file, which a folder it may not write
  // cannot give it. Without a write-ahead log to read nobody is writing the store (no
  // writer could make the log there either), so it is read as a file that does not
  // change.
  if (store == nullptr && !has_content(path + "-wal")) store = open_for_reading(path, "mode=ro&immutable=1", error);
  return store;
}
