// The store's reading queries, the same text for both engines.
#include <array>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "results/store/line_day.h"
#include "results/store/sql_engine.h"
#include "results/store/text_lists.h"

namespace {

// Each query selects a table's columns first, in the schema's order (RUN_COLUMN_LIST, ...).
void read_run_columns(const SqlRow& row, RunRecord* run) {
  run->id = row.text(RUN_COLUMN_ID);
  run->started = row.text(RUN_COLUMN_STARTED);
  run->ended = row.text(RUN_COLUMN_ENDED);
  run->station = row.text(RUN_COLUMN_STATION);
  run->operator_name = row.text(RUN_COLUMN_OPERATOR);
  run->unit = row.text(RUN_COLUMN_UNIT);
  run->instrument = static_cast<int>(row.integer(RUN_COLUMN_INSTRUMENT));
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
    run->firmware[i] = row.text(RUN_COLUMN_FIRST_FIRMWARE + static_cast<int>(i));
  }
  run->meter = row.text(RUN_COLUMN_METER);
  run->software = row.text(RUN_COLUMN_SOFTWARE);
  run->kind = row.text(RUN_COLUMN_KIND);
  run->selector = static_cast<int>(row.integer(RUN_COLUMN_SELECTOR));
  run->verdict = row.text(RUN_COLUMN_VERDICT);
  run->failed_readings = row.integer(RUN_COLUMN_FAILED_READINGS);
}

void read_basis_columns(const SqlRow& row, RunRecord* run) {
  run->limit_set = row.text(RUN_BASIS_COLUMN_LIMIT_SET);
  run->limit_set_sha256 = row.text(RUN_BASIS_COLUMN_LIMIT_SET_SHA256);
  run->plan = row.text(RUN_BASIS_COLUMN_PLAN);
  run->plan_sha256 = row.text(RUN_BASIS_COLUMN_PLAN_SHA256);
  run->meter_asset = row.text(RUN_BASIS_COLUMN_METER_ASSET);
  run->meter_asset_model = row.text(RUN_BASIS_COLUMN_METER_ASSET_MODEL);
  run->meter_calibrated = row.text(RUN_BASIS_COLUMN_METER_CALIBRATED);
  run->meter_due = row.text(RUN_BASIS_COLUMN_METER_DUE);
  run->meter_overdue = row.integer(RUN_BASIS_COLUMN_METER_OVERDUE) != 0;
  run->decision_rule = row.text(RUN_BASIS_COLUMN_DECISION_RULE);
}

void read_line_columns(const SqlRow& row, ResultLine* line) {
  line->position = static_cast<int>(row.integer(RESULT_LINE_COLUMN_POSITION));
  line->occurrence = static_cast<int>(row.integer(RESULT_LINE_COLUMN_OCCURRENCE));
  line->group = row.text(RESULT_LINE_COLUMN_GRP);
  line->name = row.text(RESULT_LINE_COLUMN_NAME);
  line->value = row.real(RESULT_LINE_COLUMN_VALUE);
  line->low = row.real(RESULT_LINE_COLUMN_LOW);
  line->high = row.real(RESULT_LINE_COLUMN_HIGH);
  line->unit = row.text(RESULT_LINE_COLUMN_UNIT);
  line->passed = row.integer(RESULT_LINE_COLUMN_PASSED) != 0;
  line->sweep = static_cast<int>(row.integer(RESULT_LINE_COLUMN_SWEEP));
}

// The table's columns as prefix.column, for a query that joins tables.
template <std::size_t N>
std::string qualified(const std::array<std::string_view, N>& columns, std::string_view prefix) {
  std::string list;
  for (std::string_view column : columns) ((list += list.empty() ? "" : ", ") += prefix) += column;
  return list;
}

// The run's columns as a store of `version` holds them: one older than version 2 has no
// count of failed readings (a reader opens it as it is, without migrating it), so 0; the
// times as the engine gives their text.
std::string run_column_list(long long version, const SqlEngine& engine) {
  std::string list;
  for (std::string_view column : RUN_TABLE_COLUMNS) {
    std::string name(column);
    if (name == "failed_readings" && version < 2) name = "0 AS failed_readings";
    if (name == "started" || name == "ended") {
      std::string text = engine.time_text(name);
      if (text != name) name = text + " AS " + name;
    }
    list += (list.empty() ? "" : ", ") + name;
  }
  return list;
}

// The WHERE clause of the conditions a query is given, and their parameters ($1, $2, ...):
// a filter left empty adds nothing, so that the engine can take the index of each
// column that is compared.
class Conditions {
 public:
  // `condition` holds a $ wherever the value's parameter goes.
  void add(std::string_view condition, const std::string& value) {
    params_.push_back(value);
    std::string text;
    for (char c : condition) text += c == '$' ? "$" + std::to_string(params_.size()) : std::string(1, c);
    where_ += (where_.empty() ? " WHERE " : " AND ") + text;
  }
  void add_if_given(std::string_view condition, const std::string& value) {
    if (!value.empty()) add(condition, value);
  }
  const std::string& where() const { return where_; }
  const std::vector<std::string>& params() const { return params_; }

 private:
  std::string where_;
  std::vector<std::string> params_;
};

// Whether `text` is what CAST(instrument AS TEXT) makes of an instrument ID: only then is
// comparing the column with it as a number (which its index serves) the same selection.
bool is_integer_text(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value >= INT_MIN && value <= INT_MAX && std::to_string(value) == text;
}

// The least text above every text that begins with `prefix` in byte order; empty when
// there is none (the prefix all 0xff bytes).
std::string after_prefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

class SqlStore final : public ResultsStore {
 public:
  SqlStore(std::unique_ptr<SqlEngine> engine, long long version)
      : engine_(std::move(engine)), run_columns_(run_column_list(version, *engine_)), version_(version) {}

  StoreStatus write_run(const RunRecord& run, bool spooled) override { return engine_->write_run(run, spooled); }

  StoreStatus list_runs(const RunFilter& filter, const std::function<void(const RunSummary&)>& each) override {
    Conditions conditions;
    conditions.add_if_given("unit = $", filter.unit);
    if (is_integer_text(filter.instrument)) {
      conditions.add("instrument = $", filter.instrument);
    } else {
      conditions.add_if_given("CAST(instrument AS TEXT) = $", filter.instrument);
    }
    conditions.add_if_given("station = $", filter.station);
    conditions.add_if_given("kind = $", filter.kind);
    conditions.add_if_given("verdict = $", filter.verdict);
    conditions.add_if_given("started >= $", filter.since);
    conditions.add_if_given("started < $", filter.until);
    std::string sql =
        "SELECT " + run_columns_ + " FROM run" + conditions.where() + " ORDER BY run.started, run.ended, run.id";
    RunSummary summary;
    return engine_->query(sql.c_str(), conditions.params(), [&](const SqlRow& row) {
      read_run_columns(row, &summary.run);
      summary.line_count = static_cast<int>(row.integer(RUN_COLUMN_LINE_COUNT));
      summary.failed_count = static_cast<int>(row.integer(RUN_COLUMN_FAILED_COUNT));
      each(summary);
    });
  }

  StoreStatus load_run(const std::string& id, RunRecord* run) override {
    if (id.empty()) return StoreStatus::not_found;
    // Where texts sort by their bytes, the ids that begin with `id` are a range of the
    // primary key's index.
    Conditions conditions;
    conditions.add("substr(id, 1, length(CAST($ AS TEXT))) = $", id);
    std::string after = after_prefix(id);
    if (engine_->orders_text_by_bytes()) {
      conditions.add("id >= $", id);
      conditions.add_if_given("id < $", after);
    }
    std::string sql = "SELECT " + run_columns_ + " FROM run" + conditions.where() + " ORDER BY id LIMIT 2";
    int found = 0;
    StoreStatus status = engine_->query(sql.c_str(), conditions.params(), [&](const SqlRow& row) {
      if (++found == 1) read_run_columns(row, run);
    });
    if (status != StoreStatus::ok) return status;
    if (found != 1) return StoreStatus::not_found;
    status = load_basis(run);
    if (status == StoreStatus::ok) status = load_lines(run);
    if (status == StoreStatus::ok) status = load_decisions(run);
    return status == StoreStatus::ok ? load_sweeps(run) : status;
  }

  StoreStatus trend(const std::string& name, const std::string& unit,
                    const std::function<void(const TrendPoint&)>& each) override {
    constexpr int started = RESULT_LINE_TABLE_COLUMNS.size();  // the run's columns after the line's
    // A unit's runs come first (by their unit's index), then each run's lines of the name
    // (by the index of name and run): CROSS JOIN keeps SQLite to that order. A store older
    // than version 3 has an index of the name alone, which would read every run's line of
    // the name for each run: its run's lines are taken by their key instead (the name
    // made an expression that no index serves).
    const char* named = version_ >= 3 ? "l.name = $1" : "l.name || '' = $1";
    std::string from = unit.empty() ? " FROM result_line l JOIN run r ON r.id = l.run_id WHERE l.name = $1"
                                    : std::string(" FROM run r CROSS JOIN result_line l WHERE r.unit = $2"
                                                  " AND l.run_id = r.id AND ") + named;
    std::string sql = "SELECT " + qualified(RESULT_LINE_TABLE_COLUMNS, "l.") + ", " + engine_->time_text("r.started") + ", r.unit" + from +
                      " ORDER BY r.started, r.ended, r.id, l.position";
    std::vector<std::string> params{name};
    if (!unit.empty()) params.push_back(unit);
    TrendPoint point;
    return engine_->query(sql.c_str(), params, [&](const SqlRow& row) {
      point.run_id = row.text(RESULT_LINE_COLUMN_RUN_ID);
      point.started = row.text(started);
      point.unit = row.text(started + 1);
      read_line_columns(row, &point.line);
      each(point);
    });
  }

  StoreStatus spooled_runs(std::vector<std::string>* ids) override {
    return engine_->query("SELECT s.run_id FROM spool s JOIN run r ON r.id = s.run_id ORDER BY r.started, r.ended, r.id", {},
                          [&](const SqlRow& row) { ids->push_back(row.text(0)); });
  }

  StoreStatus delete_run(const std::string& id) override {
    if (version_ < 6) return delete_run_row(id, nullptr);
    // The run's day's sums made anew from the runs still there, in the same transaction.
    StoreStatus status = engine_->query(engine_->begin_writing(), {}, [](const SqlRow&) {});
    std::vector<std::string> day;
    if (status == StoreStatus::ok) status = delete_run_row(id, &day);
    if (status == StoreStatus::ok) {
      status = engine_->query("DELETE FROM line_day WHERE kind = $1 AND station = $2 AND day = $3", day,
                              [](const SqlRow&) {});
    }
    if (status == StoreStatus::ok) {
      std::string next = day_after(day[2]);
      status = engine_->query(engine_->line_day_rows_of_station(),
                              {day[0], day[1], day[2] + "T00:00:00.000Z", next + "T00:00:00.000Z"},
                              [](const SqlRow&) {});
    }
    if (status == StoreStatus::ok) return engine_->query("COMMIT", {}, [](const SqlRow&) {});
    (void)engine_->query("ROLLBACK", {}, [](const SqlRow&) {});
    return status;
  }

  std::string error() const override { return engine_->error(); }
  SqlEngine* sql_engine() override { return engine_.get(); }
  long long schema_version() const override { return version_; }

 private:
  // A store older than version 4, or a run recorded before it, has no basis: empty.
  StoreStatus load_basis(RunRecord* run) {
    if (version_ < 4) return StoreStatus::ok;
    std::string sql = std::string("SELECT ") + RUN_BASIS_COLUMN_LIST + " FROM run_basis WHERE run_id = $1";
    return engine_->query(sql.c_str(), {run->id}, [&](const SqlRow& row) { read_basis_columns(row, run); });
  }

  // Each decision to its line, by position (a store older than version 4 has none).
  StoreStatus load_decisions(RunRecord* run) {
    if (version_ < 4) return StoreStatus::ok;
    std::string sql =
        std::string("SELECT ") + LINE_DECISION_COLUMN_LIST + " FROM line_decision WHERE run_id = $1 ORDER BY position";
    return engine_->query(sql.c_str(), {run->id}, [&](const SqlRow& row) {
      long long position = row.integer(LINE_DECISION_COLUMN_POSITION);
      for (ResultLine& line : run->lines) {
        if (line.position != position) continue;
        line.uncertainty = row.real(LINE_DECISION_COLUMN_UNCERTAINTY);
        line.decision = row.text(LINE_DECISION_COLUMN_DECISION);
      }
    });
  }

  StoreStatus load_lines(RunRecord* run) {
    std::string sql =
        std::string("SELECT ") + RESULT_LINE_COLUMN_LIST + " FROM result_line WHERE run_id = $1 ORDER BY position";
    return engine_->query(sql.c_str(), {run->id},
                          [&](const SqlRow& row) { read_line_columns(row, &run->lines.emplace_back()); });
  }

  StoreStatus load_sweeps(RunRecord* run) {
    std::string sql = std::string("SELECT ") + SWEEP_COLUMN_LIST + " FROM sweep WHERE run_id = $1 ORDER BY position";
    return engine_->query(sql.c_str(), {run->id}, [&](const SqlRow& row) {
      RecordedSweep& sweep = run->sweeps.emplace_back();
      sweep.group = row.text(SWEEP_COLUMN_GRP);
      sweep.name = row.text(SWEEP_COLUMN_NAME);
      sweep.columns = split_list(row.text(SWEEP_COLUMN_COLUMNS));
      sweep.units = split_list(row.text(SWEEP_COLUMN_UNITS));
      sweep.units.resize(sweep.columns.size());
      sweep.values = parse_points(row.text(SWEEP_COLUMN_POINTS));
      if (sweep.columns.empty()) sweep.values.clear();
      sweep.values.resize(sweep.rows() * sweep.columns.size());
    });
  }

  // The run's row deleted (its lines with it); its kind, station and start day in `day`.
  StoreStatus delete_run_row(const std::string& id, std::vector<std::string>* day) {
    int deleted = 0;
    std::string sql = "DELETE FROM run WHERE id = $1 RETURNING kind, station, " + engine_->time_text("started");
    StoreStatus status = engine_->query(sql.c_str(), {id}, [&](const SqlRow& row) {
      ++deleted;
      if (day != nullptr) *day = {row.text(0), row.text(1), row.text(2).substr(0, 10)};
    });
    return status == StoreStatus::ok && deleted == 0 ? StoreStatus::not_found : status;
  }

  std::unique_ptr<SqlEngine> engine_;
  std::string run_columns_;  // RUN_COLUMN_LIST as this store holds the columns
  long long version_;
};

}  // namespace

std::unique_ptr<ResultsStore> make_sql_store(std::unique_ptr<SqlEngine> engine, std::string* error) {
  StoreStatus status = StoreStatus::ok;
  return make_sql_store(std::move(engine), &status, error);
}

std::unique_ptr<ResultsStore> make_sql_store(std::unique_ptr<SqlEngine> engine, StoreStatus* status,
                                             std::string* error) {
  long long version = 0;
  *status = engine->query("SELECT max(version) FROM schema_version", {},
                          [&](const SqlRow& row) { version = row.integer(0); });
  if (*status != StoreStatus::ok) {
    *error = engine->error();
    return nullptr;
  }
  if (version > SCHEMA_VERSION) {
    *status = StoreStatus::failed;
    *error = "the store's schema version " + std::to_string(version) + " is newer than this program's " +
             std::to_string(SCHEMA_VERSION);
    return nullptr;
  }
  return std::make_unique<SqlStore>(std::move(engine), version);
}
