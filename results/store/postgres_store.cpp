// The PostgreSQL store, for a fleet of benches writing to one server. A run is written
// with one statement (its lines, sweeps and points passed as JSON parameters), so that
// recording costs three round trips after the connection is made: the schema made
// sure of, its version read, and that statement.
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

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

// The run's parts as JSON arrays of records for json_to_recordset.
std::string lines_json(const RunRecord& run) {
  nlohmann::json lines = nlohmann::json::array();
  for (const ResultLine& line : run.lines) {
    lines.push_back({{"position", line.position}, {"occurrence", line.occurrence}, {"grp", line.group},
                     {"name", line.name}, {"value", number_text(line.value)}, {"low", number_text(line.low)},
                     {"high", number_text(line.high)}, {"unit", line.unit}, {"passed", line.passed ? 1 : 0},
                     {"sweep", line.sweep}});
  }
  return lines.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string sweeps_json(const RunRecord& run) {
  nlohmann::json sweeps = nlohmann::json::array();
  for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
    const RecordedSweep& sweep = run.sweeps[s];
    sweeps.push_back({{"position", s}, {"grp", sweep.group}, {"name", sweep.name},
                      {"columns", join_list(sweep.columns)}, {"units", join_list(sweep.units)},
                      {"points", format_points(sweep)}});
  }
  return sweeps.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The whole run in one statement: nothing of it is written unless all of it is.
const char* const INSERT_RUN =
    "WITH new_run AS ("
    " INSERT INTO run (id, started, ended, station, operator, unit, instrument, fw_build_date, fw_build_time,"
    " fw_firmware, fw_target, fw_application, meter, software, kind, selector, verdict, line_count, failed_count)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19)"
    " ON CONFLICT (id) DO NOTHING RETURNING id),"
    " new_lines AS (INSERT INTO result_line (run_id, position, occurrence, grp, name, value, low, high, unit,"
    " passed, sweep) SELECT new_run.id, l.position, l.occurrence, l.grp, l.name, CAST(l.value AS float8),"
    " CAST(l.low AS float8), CAST(l.high AS float8), l.unit, l.passed, l.sweep FROM new_run,"
    " json_to_recordset(CAST($20 AS json)) AS l(position int, occurrence int, grp text, name text, value text,"
    " low text, high text, unit text, passed int, sweep int))"
    " INSERT INTO sweep (run_id, position, grp, name, columns, units, points)"
    " SELECT new_run.id, s.position, s.grp, s.name, s.columns, s.units, s.points FROM new_run,"
    " json_to_recordset(CAST($21 AS json)) AS s(position int, grp text, name text, columns text, units text,"
    " points text)";

class PgEngine final : public SqlEngine {
 public:
  explicit PgEngine(PGconn* connection) : connection_(connection) {}
  ~PgEngine() override { PQfinish(connection_); }

  int query(const char* sql, const std::vector<std::string>& params,
            const std::function<void(const SqlRow&)>& row) override {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    PgResult result(PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0));
    ++round_trips_;
    if (!result.ok()) return failure();
    for (int i = 0; i < PQntuples(result.get); ++i) row(PgRow(result.get, i));
    return STORE_OK;
  }

  int write_run(const RunRecord& run, bool) override {
    std::vector<std::string> params = {run.id, run.started, run.ended, run.station, run.operator_name, run.unit,
                                       std::to_string(run.instrument)};
    params.insert(params.end(), run.firmware.begin(), run.firmware.end());
    params.insert(params.end(), {run.meter, run.software, run.kind, std::to_string(run.selector), run.verdict,
                                 std::to_string(run.lines.size()), std::to_string(failed_lines(run)),
                                 lines_json(run), sweeps_json(run)});
    return query(INSERT_RUN, params, [](const SqlRow&) {});
  }

  std::string error() const override { return one_line(PQerrorMessage(connection_)); }

  // Creates the schema when it is not there, under a lock; one round trip.
  int prepare_schema() {
    std::string script = std::string("BEGIN; ") + SCHEMA_LOCK + "; " + RESULTS_SCHEMA_SQL + "; COMMIT;";
    PgResult result(PQexec(connection_, script.c_str()));
    ++round_trips_;
    if (!result.ok()) {
      PgResult rollback(PQexec(connection_, "ROLLBACK"));
      return failure();
    }
    return STORE_OK;
  }

 private:
  // A connection that broke is the server gone; anything else is the store's fault.
  int failure() const { return PQstatus(connection_) == CONNECTION_OK ? STORE_FAILED : STORE_UNREACHABLE; }

  PGconn* connection_;
  int round_trips_ = 0;
};

}  // namespace

std::unique_ptr<ResultsStore> open_postgres_store(const std::string& url, int* status, std::string* error) {
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {url.c_str(), CONNECT_TIMEOUT_S, "benchsource", nullptr};
  PGconn* connection = PQconnectdbParams(keys, values, 1);  // the URL's own settings win
  if (PQstatus(connection) != CONNECTION_OK) {
    *status = STORE_UNREACHABLE;
    *error = one_line(PQerrorMessage(connection));
    PQfinish(connection);
    return nullptr;
  }
  auto engine = std::make_unique<PgEngine>(connection);
  *status = engine->prepare_schema();
  if (*status != STORE_OK) {
    *error = engine->error();
    return nullptr;
  }
  std::unique_ptr<ResultsStore> store = make_sql_store(std::move(engine), error);
  if (store == nullptr) *status = STORE_FAILED;
  return store;
}
