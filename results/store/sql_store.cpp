// The store's reading queries, the same text for both engines.
#include <string>

#include "results/store/sql_engine.h"
#include "results/store/text_lists.h"

namespace {

// Columns are read by position, so a query that uses this must begin with RUN_COLUMNS in this same
// order. The firmware fields start at 7 and the meter is at 12, which fits only while
// FIRMWARE_FIELD_COUNT is 5.
void read_run_columns(const SqlRow& row, RunRecord* run) {
  run->id = row.text(0);
  run->started = row.text(1);
  run->ended = row.text(2);
  run->station = row.text(3);
  run->operator_name = row.text(4);
  run->unit = row.text(5);
  run->instrument = static_cast<int>(row.integer(6));
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) run->firmware[i] = row.text(7 + static_cast<int>(i));
  run->meter = row.text(12);
  run->software = row.text(13);
  run->kind = row.text(14);
  run->selector = static_cast<int>(row.integer(15));
  run->verdict = row.text(16);
}

// A result line's columns from `first` on: position, occurrence, grp, value, low, high, unit, passed, sweep.
void read_line_columns(const SqlRow& row, int first, ResultLine* line) {
  line->position = static_cast<int>(row.integer(first));
  line->occurrence = static_cast<int>(row.integer(first + 1));
  line->group = row.text(first + 2);
  line->value = row.real(first + 3);
  line->low = row.real(first + 4);
  line->high = row.real(first + 5);
  line->unit = row.text(first + 6);
  line->passed = row.integer(first + 7) != 0;
  line->sweep = static_cast<int>(row.integer(first + 8));
}

// The order has to match read_line_columns. load_lines puts the name before these, so its line
// starts at column 1; trend writes the same list out with an l. prefix, because run has a unit
// column too.
const char* const LINE_COLUMNS = "position, occurrence, grp, value, low, high, unit, passed, sweep";

// Turns each store operation into SQL text with numbered parameters and a callback that fills the
// caller's record row by row. Status codes and error texts are the engine's; load_run adds its own
// STORE_NOT_FOUND.
class SqlStore final : public ResultsStore {
 public:
  explicit SqlStore(std::unique_ptr<SqlEngine> engine) : engine_(std::move(engine)) {}

  int write_run(const RunRecord& run, bool spooled) override { return engine_->write_run(run, spooled); }

  int list_runs(const RunFilter& filter, std::vector<RunSummary>* runs) override {
    // An empty filter switches its condition off, so one text serves every combination of filters.
    // The instrument is compared as text: "3" finds instrument 3, "03" does not. `since` is
    // included and `until` is not, so adjoining periods share no run.
    std::string sql = std::string("SELECT ") + RUN_COLUMNS +
                      ", line_count, failed_count FROM run WHERE ($1 = '' OR unit = $1) AND ($2 = '' OR CAST(instrument AS TEXT) = $2)"
                      " AND ($3 = '' OR station = $3) AND ($4 = '' OR kind = $4) AND ($5 = '' OR verdict = $5)"
                      " AND ($6 = '' OR started >= $6) AND ($7 = '' OR started < $7) ORDER BY started, id";
    return engine_->query(sql.c_str(),
                          {filter.unit, filter.instrument, filter.station, filter.kind, filter.verdict, filter.since,
                           filter.until},
                          [&](const SqlRow& row) {
                            RunSummary& summary = runs->emplace_back();
                            read_run_columns(row, &summary.run);
                            // The two counts follow the run's own columns, so RUN_COLUMN_COUNT has
                            // to equal the number of names in RUN_COLUMNS.
                            summary.line_count = static_cast<int>(row.integer(RUN_COLUMN_COUNT));
                            summary.failed_count = static_cast<int>(row.integer(RUN_COLUMN_COUNT + 1));
                          });
  }

  // Accepts the beginning of an id as long as it fits one run. LIMIT 2 is enough to tell one match
  // from several: with runs ab12 and ab34, "ab1" loads the first, while "ab" counts two and gives
  // STORE_NOT_FOUND, with `run` already holding the first match's columns.
  int load_run(const std::string& id, RunRecord* run) override {
    // An empty beginning would match every run, and in a store with a single run it would load
    // that one.
    if (id.empty()) return STORE_NOT_FOUND;
    std::string sql = std::string("SELECT ") + RUN_COLUMNS +
                      " FROM run WHERE substr(id, 1, length(CAST($1 AS TEXT))) = $1 ORDER BY id LIMIT 2";
    int found = 0;
    int status = engine_->query(sql.c_str(), {id}, [&](const SqlRow& row) {
      if (++found == 1) read_run_columns(row, run);
    });
    if (status != STORE_OK) return status;
    if (found != 1) return STORE_NOT_FOUND;
    // The lines and sweeps are looked up by run->id, the full id just read, not by the beginning
    // the caller gave.
    status = load_lines(run);
    return status == STORE_OK ? load_sweeps(run) : status;
  }

  int trend(const std::string& name, const std::string& unit, std::vector<TrendPoint>* points) override {
    std::string sql = std::string("SELECT r.id, r.started, r.unit, ") +
                      "l.position, l.occurrence, l.grp, l.value, l.low, l.high, l.unit, l.passed, l.sweep"
                      " FROM result_line l JOIN run r ON r.id = l.run_id"
                      " WHERE l.name = $1 AND ($2 = '' OR r.unit = $2) ORDER BY r.started, r.id, l.position";
    return engine_->query(sql.c_str(), {name, unit}, [&](const SqlRow& row) {
      TrendPoint& point = points->emplace_back();
      point.run_id = row.text(0);
      point.started = row.text(1);
      // This is the unit under test from the run's row; the unit of the measured value goes into
      // point.line.
      point.unit = row.text(2);
      point.line.name = name;
      read_line_columns(row, 3, &point.line);
    });
  }

  int spooled_runs(std::vector<std::string>* ids) override {
    // The join gives the order by start time and leaves out spool entries that have no run.
    return engine_->query("SELECT s.run_id FROM spool s JOIN run r ON r.id = s.run_id ORDER BY r.started, r.id", {},
                          [&](const SqlRow& row) { ids->push_back(row.text(0)); });
  }

  int delete_run(const std::string& id) override {
    // Only the run's row is named here; what happens to rows that refer to it is up to the schema.
    return engine_->query("DELETE FROM run WHERE id = $1", {id}, [](const SqlRow&) {});
  }

  std::string error() const override { return engine_->error(); }

 private:
  int load_lines(RunRecord* run) {
    std::string sql = std::string("SELECT name, ") + LINE_COLUMNS + " FROM result_line WHERE run_id = $1 ORDER BY position";
    return engine_->query(sql.c_str(), {run->id}, [&](const SqlRow& row) {
      ResultLine& line = run->lines.emplace_back();
      line.name = row.text(0);
      read_line_columns(row, 1, &line);
    });
  }

  int load_sweeps(RunRecord* run) {
    return engine_->query("SELECT grp, name, columns, units, points FROM sweep WHERE run_id = $1 ORDER BY position",
                          {run->id}, [&](const SqlRow& row) {
                            RecordedSweep& sweep = run->sweeps.emplace_back();
                            sweep.group = row.text(0);
                            sweep.name = row.text(1);
                            sweep.columns = split_list(row.text(2));
                            sweep.units = split_list(row.text(3));
                            // Gives every column a unit, empty where none was stored. A list of
                            // one empty unit is stored as empty text and splits into no items, so
                            // this also restores it.
                            sweep.units.resize(sweep.columns.size());
                            sweep.values = parse_points(row.text(4));
                            // Numbers without columns belong to nothing, so they go before rows()
                            // is used for the final size.
                            if (sweep.columns.empty()) sweep.values.clear();
                            sweep.values.resize(sweep.rows() * sweep.columns.size());
                          });
  }

  std::unique_ptr<SqlEngine> engine_;
};

}  // namespace

// Takes over the engine, so a refusal also destroys it, and its error text has to be copied first.
// A store with an older or equal version is accepted; a newer one is refused, since its tables may
// differ from what these queries expect.
std::unique_ptr<ResultsStore> make_sql_store(std::unique_ptr<SqlEngine> engine, std::string* error) {
  long long version = 0;
  int status = engine->query("SELECT max(version) FROM schema_version", {},
                             [&](const SqlRow& row) { version = row.integer(0); });
  if (status != STORE_OK) {
    *error = engine->error();
    return nullptr;
  }
  if (version > SCHEMA_VERSION) {
    *error = "the store's schema version " + std::to_string(version) + " is newer than this program's " +
             std::to_string(SCHEMA_VERSION);
    return nullptr;
  }
  return std::make_unique<SqlStore>(std::move(engine));
}
