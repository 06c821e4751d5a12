// The SQLite store: a file beside the CSV files, in WAL mode so that readers never wait
// for a writer, and a busy time-out so that two writers on one machine take turns.
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "results/store/results_store.h"
#include "results/store/sql_engine.h"
#include "results/store/schema_sql.h"
#include "results/store/text_lists.h"

namespace {

constexpr int BUSY_TIMEOUT_MS = 30000;

// Runs every statement in the text in turn and stops at the first that fails; the reason stays in
// sqlite3_errmsg until the next call on the connection.
bool exec_all(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A prepared statement that finalizes itself, and the row it stands on.
class Statement final : public SqlRow {
 public:
  // A failed prepare leaves the pointer null: ok() is then false, step() gives SQLITE_ERROR, and
  // finalizing null does nothing.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() override { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  Statement& bind_text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as join_list's result may
    // be bound and be gone before the step.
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
  // For statements that return no rows. The reset lets the same statement run again for the next
  // line or sweep; it keeps the bound values, so those are cleared separately.
  bool run() {
    bool done = step() == SQLITE_DONE;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return done;
  }
  sqlite3_stmt* handle() const { return statement_; }
  std::string text(int column) const override {
    // The text is fetched before its length because the fetch may convert the value, and
    // sqlite3_column_bytes then counts the converted form. NULL becomes an empty string.
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value),
                                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                            : std::string();
  }
  long long integer(int column) const override { return sqlite3_column_int64(statement_, column); }
  // SQLite keeps a NaN as NULL.
  double real(int column) const override {
    // Without this test SQLite would read NULL as 0.0, and a missing limit or value would look
    // like a real zero.
    return sqlite3_column_type(statement_, column) == SQLITE_NULL ? std::nan("")
                                                                  : sqlite3_column_double(statement_, column);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Owns the connection and closes it at the end. Statements are locals of the methods, so they are
// finalized by then; sqlite3_close refuses a connection that still has some. One member holds the
// last error, another the row count by which insert_run tells write_run whether the run was new.
class SqliteEngine final : public SqlEngine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db) {}
  ~SqliteEngine() override { sqlite3_close(db_); }

  // Stores the run, its spool entry, lines and sweeps in one transaction, so a failure leaves none
  // of them. BEGIN IMMEDIATE takes the write lock at the start, which puts the wait for another
  // writer before the first insert.
  int write_run(const RunRecord& run, bool spooled) override {
    if (!exec("BEGIN IMMEDIATE")) return STORE_FAILED;
    bool ok = insert_run(run) && (!spooled || insert_spool(run.id));
    // The count is 1 for a new run and 0 when the id was already there. In the second case the
    // lines and sweeps are skipped, so writing a run twice succeeds without doubling them, and can
    // still add the spool entry.
    if (ok && changes_ == 1) ok = insert_lines(run) && insert_sweeps(run);
    if (!ok || !exec("COMMIT")) {
      // Read before the ROLLBACK, which would replace the message.
      last_error_ = sqlite3_errmsg(db_);
      exec("ROLLBACK");
      return STORE_FAILED;
    }
    return STORE_OK;
  }

  int query(const char* sql, const std::vector<std::string>& params,
            const std::function<void(const SqlRow&)>& row) override {
    Statement statement(db_, sql);
    if (!statement.ok()) {
      last_error_ = sqlite3_errmsg(db_);
      return STORE_FAILED;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      // To SQLite "$1" is a name, not a position, so its index is looked up. A name used twice in
      // the text, as in list_runs, is one parameter and is bound once.
      std::string name = "$" + std::to_string(i + 1);
      statement.bind_text(sqlite3_bind_parameter_index(statement.handle(), name.c_str()), params[i]);
    }
    // The callback gets the statement itself as its row, so the row holds good only during the
    // call; values to keep must be copied out.
    int status = 0;
    while ((status = statement.step()) == SQLITE_ROW) row(statement);
    if (status == SQLITE_DONE) return STORE_OK;
    last_error_ = sqlite3_errmsg(db_);
    return STORE_FAILED;
  }

  std::string error() const override { return last_error_; }

 private:
  bool exec(const char* sql) { return exec_all(db_, sql); }

  bool insert_run(const RunRecord& run) {
    std::string sql = std::string("INSERT INTO run (") + RUN_COLUMNS +
                      ", line_count, failed_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,"
                      " ?14, ?15, ?16, ?17, ?18, ?19)"
                      " ON CONFLICT (id) DO NOTHING";
    Statement insert(db_, sql.c_str());
    insert.bind_text(1, run.id).bind_text(2, run.started).bind_text(3, run.ended).bind_text(4, run.station).bind_text(5, run.operator_name);
    insert.bind_text(6, run.unit).bind_integer(7, run.instrument);
    // The firmware fields fill ?8 to ?12, and the meter follows at ?13.
    for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) insert.bind_text(8 + static_cast<int>(i), run.firmware[i]);
    insert.bind_text(13, run.meter).bind_text(14, run.software).bind_text(15, run.kind).bind_integer(16, run.selector);
    // The line count and failed count are stored with the run, so list_runs can show them without
    // reading the lines.
    insert.bind_text(17, run.verdict).bind_integer(18, static_cast<long long>(run.lines.size()));
    insert.bind_integer(19, failed_lines(run));
    bool ok = insert.run();
    // A skipped duplicate also ends in SQLITE_DONE, so only the number of changed rows tells it
    // from a new run. It is read at once because the next insert would replace it.
    changes_ = sqlite3_changes(db_);
    return ok;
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

  // Prepares the insert once and reuses it for each line; the first failure ends the loop and
  // makes write_run roll back. A NaN value or limit is stored as NULL and comes back as NaN
  // through real().
  bool insert_lines(const RunRecord& run) {
    Statement insert(db_,
                     "INSERT INTO result_line (run_id, position, occurrence, grp, name, value, low, high, unit,"
                     " passed, sweep) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (const ResultLine& line : run.lines) {
      insert.bind_text(1, run.id).bind_integer(2, line.position).bind_integer(3, line.occurrence).bind_text(4, line.group);
      insert.bind_text(5, line.name).bind_real(6, line.value).bind_real(7, line.low).bind_real(8, line.high).bind_text(9, line.unit);
      insert.bind_integer(10, line.passed ? 1 : 0).bind_integer(11, line.sweep);
      if (!insert.run()) return false;
    }
    return true;
  }

  bool insert_sweeps(const RunRecord& run) {
    Statement insert(db_,
                     "INSERT INTO sweep (run_id, position, grp, name, columns, units, points)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
      const RecordedSweep& sweep = run.sweeps[s];
      // The position is the sweep's index in the vector, so load_sweeps' ORDER BY position returns
      // the sweeps in the same order.
      insert.bind_text(1, run.id).bind_integer(2, static_cast<long long>(s)).bind_text(3, sweep.group);
      insert.bind_text(4, sweep.name).bind_text(5, join_list(sweep.columns)).bind_text(6, join_list(sweep.units));
      insert.bind_text(7, format_points(sweep));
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

// The connection set up and the schema made sure of (its script runs only on a store
// that does not hold this version yet); false (with the reason) when it cannot be.
bool prepare_schema(sqlite3* db, std::string* error) {
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  // foreign_keys holds for this connection only and has no effect inside a transaction, so it is
  // set at every opening and before BEGIN. The busy time-out comes earlier so that the change of
  // journal mode can wait for a lock too.
  bool ok = exec_all(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL");
  // A newer store also passes here; make_sql_store then refuses it with a message that names both
  // versions.
  if (ok && schema_version_of(db) >= SCHEMA_VERSION) return true;
  // The script runs on an empty file as well as on a store with an older version, so it has to
  // cope with both. The transaction keeps a failure halfway from leaving part of a schema.
  if (ok && exec_all(db, "BEGIN IMMEDIATE") && exec_all(db, RESULTS_SCHEMA_SQL) && exec_all(db, "COMMIT")) return true;
  *error = sqlite3_errmsg(db);
  exec_all(db, "ROLLBACK");
  return false;
}

}  // namespace

std::unique_ptr<ResultsStore> open_sqlite_store(const std::string& path, std::string* error) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  // A failure here is not reported by itself: without the folder the open below fails and gives
  // the reason.
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  sqlite3* db = nullptr;
  std::string reason = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when the open fails, which is where the message
    // comes from and why it is closed below.
    if (db != nullptr) reason = sqlite3_errmsg(db);
  } else if (prepare_schema(db, &reason)) {
    // From here the engine owns the connection, so it must not be closed here as well, even when
    // make_sql_store returns null.
    return make_sql_store(std::make_unique<SqliteEngine>(db), error);
  }
  *error = path + ": " + reason;
  sqlite3_close(db);
  return nullptr;
}
