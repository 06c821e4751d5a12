// The plan the engine makes for each statement of the figures over a period, for reading
// beside their times (bench/line_figures_bench.py): SQLite's EXPLAIN QUERY PLAN, or
// PostgreSQL's EXPLAIN (ANALYZE, BUFFERS) of the statement as it runs.
//
// usage: line_figures_plans STORE SINCE UNTIL NAME UNIT
#include <cstdio>
#include <string>
#include <vector>

#include "results/store/line_figures.h"
#include "results/store/sql_engine.h"

namespace {

// An engine that prints the plan of each query before running it on the store's own.
class PlanningEngine final : public SqlEngine {
 public:
  // Takes ownership of the opened store and borrows its engine. The members initialise in
  // declaration order, so `store_` is already filled when `engine_` is read from it.
  PlanningEngine(std::unique_ptr<ResultsStore> store, bool postgres)
      : store_(std::move(store)), engine_(store_->sql_engine()), postgres_(postgres) {}
  // Sends the plan request with the same parameters as the statement itself, then runs the
  // statement for the caller. On PostgreSQL, ANALYZE executes the statement too, so there each
  // planned query runs twice.
  StoreStatus query(const char* sql, const std::vector<std::string>& params,
                    const std::function<void(const SqlRow&)>& row) override {
    std::string explain = (postgres_ ? "EXPLAIN (ANALYZE, BUFFERS) " : "EXPLAIN QUERY PLAN ") + std::string(sql);
    // `rfind` from position 0 is a prefix test. A statement that begins this way runs without a
    // plan being printed.
    if (std::string(sql).rfind("SELECT max(version)", 0) != 0) {
      StoreStatus status = engine_->query(explain.c_str(), params, [&](const SqlRow& plan) {
        // SQLite's plan rows are id, parent, an unused column and the detail text, hence column 3;
        // PostgreSQL gives one text column, 0.
        std::printf("    %s\n", plan.text(postgres_ ? 0 : 3).c_str());
      });
      // A failed plan is only noted in the output; the statement still runs, and its status alone
      // goes back to the caller.
      if (status != StoreStatus::ok) std::printf("    (no plan: %s)\n", engine_->error().c_str());
    }
    return engine_->query(sql, params, row);
  }
  // Refuses without reaching the wrapped engine, so no run is written through this class.
  StoreStatus write_run(const RunRecord&, bool) override { return StoreStatus::failed; }
  std::string error() const override { return engine_->error(); }
  // This and the answers below come from the wrapped engine, so SQL built from them suits the
  // database that will run it.
  bool orders_text_by_bytes() const override { return engine_->orders_text_by_bytes(); }
  std::string time_text(const std::string& column) const override { return engine_->time_text(column); }
  std::string day_of(const std::string& column, int hours) const override { return engine_->day_of(column, hours); }
  std::string hour_of(const std::string& column) const override { return engine_->hour_of(column); }
  std::string days_of(const std::string& column) const override { return engine_->days_of(column); }
  const char* begin_writing() const override { return engine_->begin_writing(); }
  const char* line_day_rows_of_station() const override { return engine_->line_day_rows_of_station(); }

 private:
  // Must stay declared before `engine_`, whose initialiser reads it.
  std::unique_ptr<ResultsStore> store_;
  SqlEngine* engine_;
  bool postgres_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: line_figures_plans STORE SINCE UNTIL NAME UNIT\n");
    return 2;
  }
  std::string where = argv[1];
  bool postgres = where.rfind("postgres", 0) == 0;
  StoreStatus status = StoreStatus::ok;
  std::string error;
  std::unique_ptr<ResultsStore> opened =
      postgres ? open_postgres_store(where, &status, &error) : open_readable_sqlite_store(where, &error);
  if (opened == nullptr) {
    std::fprintf(stderr, "line_figures_plans: %s\n", error.c_str());
    return 2;
  }
  // `opened` is empty after this: the new store's engine now holds it.
  std::unique_ptr<ResultsStore> store = make_sql_store(std::make_unique<PlanningEngine>(std::move(opened), postgres), &error);
  FigureScope scope;
  scope.since = argv[2];
  scope.until = argv[3];
  std::string name = argv[4];
  // These only receive results and are not printed; the output is the plans.
  std::vector<YieldRow> yields;
  std::vector<RetestRow> retests;
  std::vector<ParetoRow> pareto;
  std::vector<LineSums> sums;
  std::vector<long long> counts;
  ChartCentre centre;
  std::vector<ChartPoint> points;
  std::vector<DriftRow> drifts;
  // Each heading is printed before its call, so the plans printed during the call fall beneath it.
  std::printf("yield --by shift\n");
  (void)yield_rows(*store, scope, YieldBucket::shift, {6, 14, 22}, &yields);
  std::printf("retests\n");
  (void)retest_rows(*store, scope, &retests);
  std::printf("pareto\n");
  (void)pareto_rows(*store, scope, &pareto);
  std::printf("stats (every line)\n");
  (void)line_sums(*store, scope, "", &sums);
  std::printf("stats NAME\n");
  (void)line_sums(*store, scope, name, &sums);
  std::printf("histogram NAME\n");
  (void)histogram_counts(*store, scope, name, 1, -1e300, 1e299, 20, &counts);
  std::printf("chart NAME\n");
  (void)chart_points(*store, scope, name, 1, &centre, &points);
  std::printf("bias (every line)\n");
  (void)station_sums(*store, scope, "", &sums);
  // A fresh scope, so SINCE and UNTIL do not limit the drift query.
  FigureScope unit;
  unit.unit = argv[5];
  std::printf("drift --unit UNIT\n");
  (void)drift_rows(*store, unit, "", &drifts);
  return 0;
}
