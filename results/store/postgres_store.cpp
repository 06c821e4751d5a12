// The PostgreSQL store, for a fleet of benches writing to one server. A run is written
// with one statement (its lines, sweeps and points passed as JSON parameters). A
// process's recording keeps its connection: its first run costs three round trips after
// the connection is made (the schema made sure of, its version read, that statement),
// every later run one.
#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/stop_signals.h"
#include "results/store/libpq_library.h"
#include "results/store/pg_connection.h"
#include "results/store/schema_migrations.h"
#include "results/store/schema_sql.h"
#include "results/store/sql_engine.h"
#include "results/store/stored_text.h"
#include "results/store/text_lists.h"

namespace {

// libpq's functions; open_postgres_store has loaded them before any is called.
const LibpqFunctions& pq() {
  std::string unused;
  return *libpq_functions(&unused);
}

// Serialises creating the schema between benches that connect at once.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7305014)";

// Numbers travel as text: JSON has no NaN or infinity, PostgreSQL's float8 reads all three.
std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class PgRow final : public SqlRow {
 public:
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}
  std::string text(int column) const override { return pq().PQgetvalue(result_, row_, column); }
  long long integer(int column) const override { return std::strtoll(pq().PQgetvalue(result_, row_, column), nullptr, 10); }
  bool is_null(int column) const override { return pq().PQgetisnull(result_, row_, column) != 0; }
  double real(int column) const override {
    if (pq().PQgetisnull(result_, row_, column) != 0) return std::nan("");
    return std::strtod(pq().PQgetvalue(result_, row_, column), nullptr);
  }

 private:
  const PGresult* result_;
  int row_;
};

// A result that clears itself.
struct PgResult {
  explicit PgResult(PGresult* result) : get(result) {}
  ~PgResult() { pq().PQclear(get); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  bool ok() const {
    ExecStatusType status = pq().PQresultStatus(get);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  PGresult* get;
};

// The run's lines and sweeps as JSON arrays of objects keyed by their tables' columns
// (all but run_id, which the statement fills in).
std::string lines_json(const RunRecord& run) {
  nlohmann::json lines = nlohmann::json::array();
  auto key = [](ResultLineColumn column) { return std::string(RESULT_LINE_TABLE_COLUMNS[column]); };
  for (const ResultLine& line : run.lines) {
    lines.push_back({{key(RESULT_LINE_COLUMN_POSITION), line.position},
                     {key(RESULT_LINE_COLUMN_OCCURRENCE), line.occurrence},
                     {key(RESULT_LINE_COLUMN_GRP), line.group},
                     {key(RESULT_LINE_COLUMN_NAME), line.name},
                     {key(RESULT_LINE_COLUMN_VALUE), number_text(line.value)},
                     {key(RESULT_LINE_COLUMN_LOW), number_text(line.low)},
                     {key(RESULT_LINE_COLUMN_HIGH), number_text(line.high)},
                     {key(RESULT_LINE_COLUMN_UNIT), line.unit},
                     {key(RESULT_LINE_COLUMN_PASSED), line.passed ? 1 : 0},
                     {key(RESULT_LINE_COLUMN_SWEEP), line.sweep}});
  }
  return lines.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string sweeps_json(const RunRecord& run) {
  nlohmann::json sweeps = nlohmann::json::array();
  auto key = [](SweepColumn column) { return std::string(SWEEP_TABLE_COLUMNS[column]); };
  for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
    const RecordedSweep& sweep = run.sweeps[s];
    sweeps.push_back({{key(SWEEP_COLUMN_POSITION), s}, {key(SWEEP_COLUMN_GRP), sweep.group},
                      {key(SWEEP_COLUMN_NAME), sweep.name}, {key(SWEEP_COLUMN_COLUMNS), join_list(sweep.columns)},
                      {key(SWEEP_COLUMN_UNITS), join_list(sweep.units)},
                      {key(SWEEP_COLUMN_POINTS), format_points(sweep)}});
  }
  return sweeps.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What judged and ran the run: its run_basis row but for the run's id.
std::string basis_json(const RunRecord& run) {
  auto key = [](RunBasisColumn column) { return std::string(RUN_BASIS_TABLE_COLUMNS[column]); };
  nlohmann::json basis = {{key(RUN_BASIS_COLUMN_LIMIT_SET), run.limit_set},
                          {key(RUN_BASIS_COLUMN_LIMIT_SET_SHA256), run.limit_set_sha256},
                          {key(RUN_BASIS_COLUMN_PLAN), run.plan},
                          {key(RUN_BASIS_COLUMN_PLAN_SHA256), run.plan_sha256},
                          {key(RUN_BASIS_COLUMN_METER_ASSET), run.meter_asset},
                          {key(RUN_BASIS_COLUMN_METER_ASSET_MODEL), run.meter_asset_model},
                          {key(RUN_BASIS_COLUMN_METER_CALIBRATED), run.meter_calibrated},
                          {key(RUN_BASIS_COLUMN_METER_DUE), run.meter_due},
                          {key(RUN_BASIS_COLUMN_METER_OVERDUE), run.meter_overdue ? 1 : 0},
                          {key(RUN_BASIS_COLUMN_DECISION_RULE), run.decision_rule}};
  return basis.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The decisions of the lines decided with an uncertainty, as line_decision rows but for the run's id.
std::string decisions_json(const RunRecord& run) {
  nlohmann::json decisions = nlohmann::json::array();
  auto key = [](LineDecisionColumn column) { return std::string(LINE_DECISION_TABLE_COLUMNS[column]); };
  for (const ResultLine& line : run.lines) {
    if (line.decision.empty()) continue;
    decisions.push_back({{key(LINE_DECISION_COLUMN_POSITION), line.position},
                         {key(LINE_DECISION_COLUMN_UNCERTAINTY), number_text(line.uncertainty)},
                         {key(LINE_DECISION_COLUMN_DECISION), line.decision}});
  }
  return decisions.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The whole run in one statement: nothing of it is written unless all of it is. The run's
// columns are its parameters in order, then come the lines' and the sweeps' JSON, made
// rows of their tables by json_populate_recordset (its base row gives them the run's id).
// The lines are added to their day's sums (line_day, the run's row of them) in one order by
// every writer, so that two writers of the same rows wait for each other rather than deadlock.
const std::string& insert_run_statement() {
  static const std::string statement = [] {
    std::string lines = "$" + std::to_string(RUN_TABLE_COLUMNS.size() + 1);
    std::string sweeps = "$" + std::to_string(RUN_TABLE_COLUMNS.size() + 2);
    std::string basis = "$" + std::to_string(RUN_TABLE_COLUMNS.size() + 3);
    std::string decisions = "$" + std::to_string(RUN_TABLE_COLUMNS.size() + 4);
    return std::string("WITH new_run AS (INSERT INTO run (") + RUN_COLUMN_LIST + ") VALUES (" + RUN_PARAMETERS +
           ") ON CONFLICT (id) DO NOTHING RETURNING id, kind, started, station),"
           " new_lines AS (INSERT INTO result_line SELECT l.* FROM new_run, json_populate_recordset("
           "json_populate_record(NULL::result_line, json_build_object('run_id', new_run.id)), CAST(" + lines +
           " AS json)) AS l RETURNING name, occurrence, low, high, value)"
           " , new_days AS (" BENCHSOURCE_LINE_DAY_COLUMNS(BENCHSOURCE_POSTGRES_DAY, BENCHSOURCE_POSTGRES_SHARD)
           " FROM new_run r, new_lines l WHERE l.value IS NOT NULL"
           BENCHSOURCE_LINE_DAY_GROUPS(BENCHSOURCE_POSTGRES_DAY, BENCHSOURCE_POSTGRES_SHARD) " ORDER BY 1, 2, 3, 4, 5, 6, 7, 8"
           BENCHSOURCE_LINE_DAY_ADDED("LEAST", "GREATEST") ")"
           " , new_basis AS (INSERT INTO run_basis SELECT b.* FROM new_run, json_populate_record("
           "json_populate_record(NULL::run_basis, json_build_object('run_id', new_run.id)), CAST(" + basis +
           " AS json)) AS b)"
           " , new_decisions AS (INSERT INTO line_decision SELECT d.* FROM new_run, json_populate_recordset("
           "json_populate_record(NULL::line_decision, json_build_object('run_id', new_run.id)), CAST(" + decisions +
           " AS json)) AS d)"
           " INSERT INTO sweep SELECT s.* FROM new_run, json_populate_recordset("
           "json_populate_record(NULL::sweep, json_build_object('run_id', new_run.id)), CAST(" + sweeps +
           " AS json)) AS s";
  }();
  return statement;
}

// Each exchange with the server is bounded (results/store/pg_connection.h): a server
// that takes the connection and then never answers must not hold the end of a run.
using Clock = PgClock;
using Wait = PgWait;

// Each migration step, run when the store's version is below the step's.
std::string migrations() {
  std::string script;
  for (const SchemaMigration& step : SCHEMA_MIGRATIONS) {
    std::string own = step.postgres_sql != nullptr ? std::string(step.postgres_sql) + "; " : "";
    script += "DO $step$ BEGIN IF (SELECT max(version) FROM schema_version) < " + std::to_string(step.version) +
              " THEN " + own + step.sql + "; END IF; END $step$; ";
  }
  return script;
}

// The schema as PostgreSQL makes a new store: the run's times are timestamptz (what the
// migration to version 5 makes of an older store's texts).
std::string postgres_schema() {
  std::string script = RESULTS_SCHEMA_SQL;
  for (std::string column : {"started", "ended"}) {
    std::string text = "  " + column + " TEXT NOT NULL";
    std::size_t at = script.find(text);
    if (at != std::string::npos) script.replace(at, text.size(), "  " + column + " TIMESTAMPTZ NOT NULL");
  }
  return script;
}

class PgEngine final : public SqlEngine {
 public:
  PgEngine(PGconn* connection, double timeout_s, int signal_before)
      : connection_(connection), timeout_s_(timeout_s), signal_before_(signal_before) {}
  ~PgEngine() override { pq().PQfinish(connection_); }

  StoreStatus query(const char* sql, const std::vector<std::string>& params,
            const std::function<void(const SqlRow&)>& row) override {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    if (connection_ == nullptr) return StoreStatus::unreachable;  // given up before: error_ says why
    int sent = pq().PQsendQueryParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0);
    return sent == 1 ? exchange(row) : not_sent();
  }

  StoreStatus write_run(const RunRecord& given, bool) override {
    RunRecord escaped;
    const RunRecord& run = run_texts_are_valid(given) ? given : (escaped = with_stored_texts(given));
    std::vector<std::string> params(RUN_TABLE_COLUMNS.size());
    params[RUN_COLUMN_ID] = run.id;
    params[RUN_COLUMN_STARTED] = run.started;
    params[RUN_COLUMN_ENDED] = run.ended;
    params[RUN_COLUMN_STATION] = run.station;
    params[RUN_COLUMN_OPERATOR] = run.operator_name;
    params[RUN_COLUMN_UNIT] = run.unit;
    params[RUN_COLUMN_INSTRUMENT] = std::to_string(run.instrument);
    for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) params[RUN_COLUMN_FIRST_FIRMWARE + i] = run.firmware[i];
    params[RUN_COLUMN_METER] = run.meter;
    params[RUN_COLUMN_SOFTWARE] = run.software;
    params[RUN_COLUMN_KIND] = run.kind;
    params[RUN_COLUMN_SELECTOR] = std::to_string(run.selector);
    params[RUN_COLUMN_VERDICT] = run.verdict;
    params[RUN_COLUMN_LINE_COUNT] = std::to_string(run.lines.size());
    params[RUN_COLUMN_FAILED_COUNT] = std::to_string(failed_lines(run));
    params[RUN_COLUMN_FAILED_READINGS] = std::to_string(run.failed_readings);
    params.insert(params.end(), {lines_json(run), sweeps_json(run), basis_json(run), decisions_json(run)});
    return query(insert_run_statement().c_str(), params, [](const SqlRow&) {});
  }

  std::string error() const override { return error_; }

  std::string time_text(const std::string& column) const override {
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
  }
  std::string day_of(const std::string& column, int hours_before) const override {
    return "to_char((" + column + " AT TIME ZONE 'UTC') - interval '" + std::to_string(hours_before) +
           " hours', 'YYYY-MM-DD')";
  }
  std::string hour_of(const std::string& column) const override {
    return "CAST(EXTRACT(HOUR FROM " + column + " AT TIME ZONE 'UTC') AS INTEGER)";
  }
  std::string days_of(const std::string& column) const override {
    return "(CAST(EXTRACT(EPOCH FROM " + column + ") AS double precision) / 86400)";
  }

  const char* begin_writing() const override { return "BEGIN"; }
  const char* line_day_rows_of_station() const override {
    return BENCHSOURCE_LINE_DAY_ROWS(BENCHSOURCE_POSTGRES_DAY, BENCHSOURCE_POSTGRES_SHARD,
                                     BENCHSOURCE_LINE_DAY_OF_STATION);
  }

  // The stop signal noted anew, for the next run written over this connection.
  void note_stop_signal() { signal_before_ = plat_stop_signal(); }
  // Whether the last failure was the connection broken by the server (closed, reset)
  // rather than a wait given up.
  bool broken() const { return broken_; }

  // Bounds the server's own work by the same time, keeps its notices (the schema's "already
  // exists") off standard error, compiles no statement (the figures' statements are short:
  // compiling took longer than running them), creates the schema when it is not there and brings an
  // older one to this version, in one transaction under a lock; one round trip.
  StoreStatus prepare_schema() {
    std::string script = "SET statement_timeout = " + std::to_string(static_cast<long long>(timeout_s_ * 1000)) +
                         "; SET client_min_messages = warning; SET TIME ZONE 'UTC'; SET jit = off; BEGIN; " + SCHEMA_LOCK + "; " +
                         postgres_schema() +
                         "; " + migrations() + "COMMIT;";
    StoreStatus status = pq().PQsendQuery(connection_, script.c_str()) == 1 ? exchange(nullptr) : not_sent();
    if (status == StoreStatus::refused && pq().PQsendQuery(connection_, "ROLLBACK") == 1) {
      std::string reason = error_;
      (void)exchange(nullptr);
      error_ = reason;
    }
    return status;
  }

 private:
  // Sends what libpq holds and takes every result of the statement, within the bound.
  StoreStatus exchange(const std::function<void(const SqlRow&)>& row) {
    Clock::time_point deadline = pg_deadline(timeout_s_);
    int flushed = 0;
    while ((flushed = pq().PQflush(connection_)) == 1) {
      Wait wait = pg_wait_socket(pq().PQsocket(connection_), POLLIN | POLLOUT, deadline, signal_before_);
      if (wait != PgWait::ready) return give_up(wait);
      if (pq().PQconsumeInput(connection_) == 0) return gone();
    }
    if (flushed < 0) return gone();
    StoreStatus status = StoreStatus::ok;
    for (;;) {
      while (pq().PQisBusy(connection_) == 1) {
        Wait wait = pg_wait_socket(pq().PQsocket(connection_), POLLIN, deadline, signal_before_);
        if (wait != PgWait::ready) return give_up(wait);
        if (pq().PQconsumeInput(connection_) == 0) return gone();
      }
      PgResult result(pq().PQgetResult(connection_));
      if (result.get == nullptr) break;
      if (status != StoreStatus::ok) continue;
      if (!result.ok()) {
        status = refusal(result.get);
      } else if (row) {
        for (int i = 0; i < pq().PQntuples(result.get); ++i) row(PgRow(result.get, i));
      }
    }
    if (pq().PQstatus(connection_) == CONNECTION_OK) return status;
    std::string reason = error_;
    return gone(reason);
  }

  // The server's answer was an error: its severity and primary message, in one line
  // (the detail may repeat a whole row). An error libpq made itself is not the server's.
  StoreStatus refusal(const PGresult* result) {
    const char* severity = pq().PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* message = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (message == nullptr) {
      error_ = pg_one_line(pq().PQresultErrorMessage(result));
      return StoreStatus::failed;
    }
    error_ = pg_one_line((std::string(severity != nullptr ? severity : "ERROR") + ": " + message).c_str());
    return StoreStatus::refused;
  }

  StoreStatus not_sent() { return pq().PQstatus(connection_) == CONNECTION_OK ? failed() : gone(); }
  StoreStatus failed() {
    error_ = pg_one_line(pq().PQerrorMessage(connection_));
    return StoreStatus::failed;
  }
  StoreStatus gone(const std::string& reason = "") {
    error_ = reason.empty() ? pg_one_line(pq().PQerrorMessage(connection_)) : reason;
    if (error_.empty()) error_ = "the connection to the server broke";
    close();
    broken_ = true;
    return StoreStatus::unreachable;
  }
  // The connection is in the middle of a statement it will not finish: it is closed,
  // and every later statement is unreachable at once.
  StoreStatus give_up(Wait wait) {
    error_ = pg_given_up(wait, timeout_s_);
    close();
    broken_ = false;
    return StoreStatus::unreachable;
  }
  void close() {
    pq().PQfinish(connection_);
    connection_ = nullptr;
  }

  PGconn* connection_;
  double timeout_s_;
  int signal_before_;  // the stop signal noted when the store was opened, or the run began
  std::string error_;
  bool broken_ = false;
};

}  // namespace

namespace {

// Connects, makes sure of the schema and reads its version; `engine` is the store's own.
std::unique_ptr<ResultsStore> open_store_engine(const std::string& url, StoreStatus* status, std::string* error,
                                                PgEngine** engine) {
  if (libpq_functions(error) == nullptr) {
    *status = StoreStatus::unreachable;
    return nullptr;
  }
  double timeout_s = pg_timeout_seconds();
  int signal_before = plat_stop_signal();
  PGconn* connection = pg_connect(url, timeout_s, signal_before, error);
  if (connection == nullptr) {
    *status = StoreStatus::unreachable;
    return nullptr;
  }
  auto made = std::make_unique<PgEngine>(connection, timeout_s, signal_before);
  *engine = made.get();
  *status = made->prepare_schema();
  if (*status != StoreStatus::ok) {
    *error = made->error();
    return nullptr;
  }
  return make_sql_store(std::move(made), status, error);
}

// The connection a process records its runs over, kept from run to run.
struct RecordingConnection {
  std::string url;
  std::unique_ptr<ResultsStore> store;
  PgEngine* engine = nullptr;  // the store's
};

// Never destroyed: a connection still open when the process ends goes with it, and no
// destructor at exit races a write on the writer thread.
RecordingConnection& recording_connection() {
  static RecordingConnection* kept = new RecordingConnection;
  return *kept;
}

}  // namespace

std::unique_ptr<ResultsStore> open_postgres_store(const std::string& url, StoreStatus* status, std::string* error) {
  PgEngine* engine = nullptr;
  return open_store_engine(url, status, error, &engine);
}

StoreStatus record_in_postgres_store(const std::string& url, const RunRecord& run, std::string* error) {
  RecordingConnection& kept = recording_connection();
  if (kept.store != nullptr && kept.url != url) close_postgres_recording();
  bool reused = kept.store != nullptr;
  for (;;) {
    StoreStatus status = StoreStatus::ok;
    if (kept.store == nullptr) {
      kept.url = url;
      kept.store = open_store_engine(url, &status, error, &kept.engine);
      if (kept.store == nullptr) return status;
    } else {
      kept.engine->note_stop_signal();
    }
    status = kept.store->write_run(run, false);
    if (status == StoreStatus::ok) return status;
    *error = kept.store->error();
    if (status == StoreStatus::refused) return status;  // the connection goes on
    // A connection the server closed since the last run (restarted, or ended idle
    // sessions) is opened anew, once; a wait given up is not waited for again.
    bool again = reused && status == StoreStatus::unreachable && kept.engine->broken();
    close_postgres_recording();
    if (!again) return status;
    reused = false;
  }
}

void close_postgres_recording() {
  RecordingConnection& kept = recording_connection();
  kept.store.reset();
  kept.engine = nullptr;
}
