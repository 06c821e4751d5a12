// The PostgreSQL store, for a fleet of benches writing to one server. A run is written
// with one statement (its lines, sweeps and points passed as JSON parameters), so that
// recording costs three round trips after the connection is made: the schema made
// sure of, its version read, and that statement.
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "results/store/schema_sql.h"
#include "results/store/sql_engine.h"
#include "results/store/text_lists.h"

namespace {

constexpr const char* CONNECT_TIMEOUT_S = "5";
// Serialises creating the schema between benches that connect at once.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7305014)";

// libpq's messages run over several lines; the store reports one.
std::string one_line(const char* message) {
  std::string line;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Numbers travel as text: JSON has no NaN or infinity, PostgreSQL's float8 reads all three.
std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class PgRow final : public SqlRow {
 public:
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}
  std::string text(int column) const override { return PQgetvalue(result_, row_, column); }
  long long integer(int column) const override { return std::strtoll(PQgetvalue(result_, row_, column), nullptr, 10); }
  double real(int column) const override {
    if (PQgetisnull(result_, row_, column) != 0) return std::nan("");
    return std::strtod(PQgetvalue(result_, row_, column), nullptr);
  }

 private:
  const PGresult* result_;
  int row_;
};

// A result that clears itself.
struct PgResult {
  explicit PgResult(PGresult* result) : get(result) {}
  ~PgResult() { PQclear(get); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  bool ok() const {
    ExecStatusType status = PQresultStatus(get);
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

// The whole run in one statement: nothing of it is written unless all of it is. The run's
// columns are its parameters in order, then come the lines' and the sweeps' JSON, made
// rows of their tables by json_populate_recordset (its base row gives them the run's id).
const std::string& insert_run_statement() {
  static const std::string statement = [] {
    std::string lines = "$" + std::to_string(RUN_TABLE_COLUMNS.size() + 1);
    std::string sweeps = "$" + std::to_string(RUN_TABLE_COLUMNS.size() + 2);
    return std::string("WITH new_run AS (INSERT INTO run (") + RUN_COLUMN_LIST + ") VALUES (" + RUN_PARAMETERS +
           ") ON CONFLICT (id) DO NOTHING RETURNING id),"
           " new_lines AS (INSERT INTO result_line SELECT l.* FROM new_run, json_populate_recordset("
           "json_populate_record(NULL::result_line, json_build_object('run_id', new_run.id)), CAST(" + lines +
           " AS json)) AS l)"
           " INSERT INTO sweep SELECT s.* FROM new_run, json_populate_recordset("
           "json_populate_record(NULL::sweep, json_build_object('run_id', new_run.id)), CAST(" + sweeps +
           " AS json)) AS s";
  }();
  return statement;
}

class PgEngine final : public SqlEngine {
 public:
  explicit PgEngine(PGconn* connection) : connection_(connection) {}
  ~PgEngine() override { PQfinish(connection_); }

  StoreStatus query(const char* sql, const std::vector<std::string>& params,
            const std::function<void(const SqlRow&)>& row) override {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    PgResult result(PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0));
    ++round_trips_;
    if (!result.ok()) return failure();
    for (int i = 0; i < PQntuples(result.get); ++i) row(PgRow(result.get, i));
    return StoreStatus::ok;
  }

  StoreStatus write_run(const RunRecord& run, bool) override {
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
    params.insert(params.end(), {lines_json(run), sweeps_json(run)});
    return query(insert_run_statement().c_str(), params, [](const SqlRow&) {});
  }

  std::string error() const override { return one_line(PQerrorMessage(connection_)); }

  // Creates the schema when it is not there, under a lock; one round trip.
  StoreStatus prepare_schema() {
    std::string script = std::string("BEGIN; ") + SCHEMA_LOCK + "; " + RESULTS_SCHEMA_SQL + "; COMMIT;";
    PgResult result(PQexec(connection_, script.c_str()));
    ++round_trips_;
    if (!result.ok()) {
      PgResult rollback(PQexec(connection_, "ROLLBACK"));
      return failure();
    }
    return StoreStatus::ok;
  }

 private:
  // A connection that broke is the server gone; anything else is the store's fault.
  StoreStatus failure() const {
    return PQstatus(connection_) == CONNECTION_OK ? StoreStatus::failed : StoreStatus::unreachable;
  }

  PGconn* connection_;
  int round_trips_ = 0;
};

}  // namespace

std::unique_ptr<ResultsStore> open_postgres_store(const std::string& url, StoreStatus* status, std::string* error) {
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {url.c_str(), CONNECT_TIMEOUT_S, "benchsource", nullptr};
  PGconn* connection = PQconnectdbParams(keys, values, 1);  // the URL's own settings win
  if (PQstatus(connection) != CONNECTION_OK) {
    *status = StoreStatus::unreachable;
    *error = one_line(PQerrorMessage(connection));
    PQfinish(connection);
    return nullptr;
  }
  auto engine = std::make_unique<PgEngine>(connection);
  *status = engine->prepare_schema();
  if (*status != StoreStatus::ok) {
    *error = engine->error();
    return nullptr;
  }
  std::unique_ptr<ResultsStore> store = make_sql_store(std::move(engine), error);
  if (store == nullptr) *status = StoreStatus::failed;
  return store;
}
