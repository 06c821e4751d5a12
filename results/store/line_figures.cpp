// The figures' statements, the same text for both engines but for the few time
// expressions each engine writes its own way (SqlEngine::day_of, hour_of, days_of).
#include "results/store/line_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "results/store/line_day.h"
#include "results/store/sql_engine.h"

namespace {

// The scope's WHERE conditions on run r, with their parameters ($1, $2, ...): the kind and
// the period first, which the index run_kind_period serves.
class Scope {
 public:
  Scope() = default;
  Scope(const FigureScope& scope) {
    add("r.kind = $", scope.kind);
    if (!scope.since.empty()) add("r.started >= $", scope.since);
    if (!scope.until.empty()) add("r.started < $", scope.until);
    if (!scope.station.empty()) add("r.station = $", scope.station);
    if (!scope.unit.empty()) add("r.unit = $", scope.unit);
  }
  // `condition` holds a $ wherever the value's parameter goes.
  void add(std::string_view condition, const std::string& value) {
    params_.push_back(value);
    if (!where_.empty()) where_ += " AND ";
    for (char c : condition) where_ += c == '$' ? "$" + std::to_string(params_.size()) : std::string(1, c);
  }
  // A parameter outside the conditions: its $n.
  std::string param(const std::string& value) {
    params_.push_back(value);
    return "$" + std::to_string(params_.size());
  }
  const std::string& where() const { return where_; }
  const std::vector<std::string>& params() const { return params_; }

 private:
  std::string where_;
  std::vector<std::string> params_;
};

std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

StoreStatus run_query(ResultsStore& store, const std::string& sql, const Scope& scope,
                      const std::function<void(const SqlRow&)>& row) {
  SqlEngine* engine = store.sql_engine();
  if (engine == nullptr) return StoreStatus::failed;
  return engine->query(sql.c_str(), scope.params(), row);
}

// The mid-limit the sums of squares are taken about: values lie near it, so that the
// squares keep the digits of their spread.
constexpr const char* REFERENCE = BENCHSOURCE_LINE_REFERENCE;

// Whether the run was the first of its unit of the kind.
// Whether the run was the first of its unit of the kind (by start, then id): the unit's
// earlier runs of the kind are a range of the index run_unit_kind.
constexpr const char* FIRST_OF_UNIT =
    "CASE WHEN r.unit <> '' AND NOT EXISTS (SELECT 1 FROM run p WHERE p.unit = r.unit AND p.kind = r.kind"
    " AND (p.started, p.id) < (r.started, r.id)) THEN 1 ELSE 0 END";

// The label of the bucket a run's start falls in.
std::string bucket_expression(const SqlEngine& engine, YieldBucket bucket, std::vector<int> hours) {
  if (bucket == YieldBucket::period) return "''";
  if (bucket == YieldBucket::day || hours.empty()) return engine.day_of("r.started", 0);
  std::sort(hours.begin(), hours.end());
  auto label = [](int hour) {
    char text[16];
    std::snprintf(text, sizeof text, " %02d:00", hour);
    return std::string(text);
  };
  std::string hour = engine.hour_of("r.started");
  std::string day = engine.day_of("r.started", 0);
  std::string sql = "CASE";
  for (auto it = hours.rbegin(); it != hours.rend(); ++it) {
    sql += " WHEN " + hour + " >= " + std::to_string(*it) + " THEN " + day + " || '" + label(*it) + "'";
  }
  // Before the first shift's hour: the day before's last shift.
  return sql + " ELSE " + engine.day_of("r.started", 24) + " || '" + label(hours.back()) + "' END";
}

void read_sums(const SqlRow& row, LineSums* sums, bool with_station) {
  int c = 0;
  sums->name = row.text(c++);
  sums->occurrence = static_cast<int>(row.integer(c++));
  sums->low = row.real(c++);
  sums->high = row.real(c++);
  if (with_station) sums->station = row.text(c++);
  sums->count = row.integer(c++);
  sums->reference = row.real(c++);
  sums->sum = row.real(c++);
  sums->sum_squares = row.real(c++);
  sums->min = row.real(c++);
  sums->max = row.real(c++);
}

// Whether a time (2026-01-31T00:00:00.000Z) is the start of its day.
bool at_midnight(const std::string& time) { return time.find_first_not_of("0:.TZ", 10) == std::string::npos; }

// The scope's runs as whole days (the period's line_day rows, `since_day` <= day <
// `until_day`, either empty: open) and the parts of days at its ends (`edges`, ranges
// of start times); false when the period lies within a day.
bool whole_days(const FigureScope& scope, std::string* since_day, std::string* until_day,
                std::vector<std::pair<std::string, std::string>>* edges) {
  if (!scope.since.empty()) {
    *since_day = scope.since.substr(0, 10);
    if (!at_midnight(scope.since)) {
      *since_day = day_after(*since_day);
      edges->emplace_back(scope.since, *since_day + "T00:00:00.000Z");
    }
  }
  if (!scope.until.empty()) {
    *until_day = scope.until.substr(0, 10);
    if (!at_midnight(scope.until)) edges->emplace_back(*until_day + "T00:00:00.000Z", scope.until);
  }
  return since_day->empty() || until_day->empty() || *since_day <= *until_day;
}

// The values' rows of the scope's lines (name, occurrence, low, high, station, count,
// sum, sum of squares, min, max): line_day's for the whole days, each line's own at the
// period's ends, or every line's when the store has no line_day or the scope is a unit's.
std::string value_rows(ResultsStore& store, const FigureScope& figure_scope, const std::string& name, Scope* scope) {
  std::string lines = std::string("SELECT l.name, l.occurrence, l.low, l.high, r.station, 1 AS n, l.value - ") +
                      REFERENCE + " AS s, (l.value - " + REFERENCE + ") * (l.value - " + REFERENCE +
                      ") AS q, l.value AS mn, l.value AS mx FROM run r JOIN result_line l ON l.run_id = r.id WHERE ";
  std::string since_day, until_day;
  std::vector<std::pair<std::string, std::string>> edges;
  if (store.schema_version() < 6 || !figure_scope.unit.empty() ||
      !whole_days(figure_scope, &since_day, &until_day, &edges)) {
    *scope = Scope(figure_scope);
    if (!name.empty()) scope->add("l.name = $", name);
    return lines + scope->where() + " AND l.value IS NOT NULL";
  }
  scope->add("d.kind = $", figure_scope.kind);
  if (!since_day.empty()) scope->add("d.day >= $", since_day);
  if (!until_day.empty()) scope->add("d.day < $", until_day);
  if (!figure_scope.station.empty()) scope->add("d.station = $", figure_scope.station);
  if (!name.empty()) scope->add("d.name = $", name);
  std::string sql = "SELECT d.name, d.occurrence, d.low, d.high, d.station, d.value_count AS n, d.value_sum AS s,"
                    " d.square_sum AS q, d.value_min AS mn, d.value_max AS mx FROM line_day d WHERE " + scope->where();
  for (const auto& [from, to] : edges) {
    std::string where = "r.kind = " + scope->param(figure_scope.kind) + " AND r.started >= " + scope->param(from) +
                        " AND r.started < " + scope->param(to);
    if (!figure_scope.station.empty()) where += " AND r.station = " + scope->param(figure_scope.station);
    if (!name.empty()) where += " AND l.name = " + scope->param(name);
    sql += " UNION ALL " + lines + where + " AND l.value IS NOT NULL";
  }
  return sql;
}

StoreStatus sums_by(ResultsStore& store, const FigureScope& figure_scope, const std::string& name, bool by_station,
                    std::vector<LineSums>* rows) {
  Scope scope;
  std::string values = value_rows(store, figure_scope, name, &scope);
  std::string station = by_station ? ", station" : "";
  std::string sql = std::string("SELECT name, occurrence, low, high") + station +
                    ", sum(n), min(COALESCE((low + high) / 2, low, high, 0)), sum(s), sum(q), min(mn), max(mx) FROM (" +
                    values + ") v GROUP BY name, occurrence, low, high" + station +
                    " ORDER BY name, occurrence, low, high" + station;
  return run_query(store, sql, scope, [&](const SqlRow& row) { read_sums(row, &rows->emplace_back(), by_station); });
}

}  // namespace

double LineSums::standard_deviation() const {
  if (count < 2) return std::nan("");
  double n = static_cast<double>(count);
  return std::sqrt(std::max(0.0, (sum_squares - sum * sum / n) / (n - 1)));
}

double DriftRow::slope_t() const {
  if (count < 3 || !(sxx > 0)) return std::nan("");
  double residual = std::max(0.0, syy - sxy * sxy / sxx) / static_cast<double>(count - 2);
  return residual > 0 ? slope() / std::sqrt(residual / sxx) : std::nan("");
}

double DriftRow::crossing_days() const {
  double b = slope();
  double limit = b > 0 ? high : b < 0 ? low : std::nan("");
  if (!std::isfinite(limit) || !std::isfinite(b)) return std::nan("");
  return mean_days + (limit - mean_value) / b;
}

StoreStatus yield_rows(ResultsStore& store, const FigureScope& figure_scope, YieldBucket bucket,
                       const std::vector<int>& shift_hours, std::vector<YieldRow>* rows) {
  SqlEngine* engine = store.sql_engine();
  if (engine == nullptr) return StoreStatus::failed;
  Scope scope(figure_scope);
  // Each run's bucket and first-run flag once (materialized), then counted.
  std::string sql = "WITH b AS MATERIALIZED (SELECT r.station, " + bucket_expression(*engine, bucket, shift_hours) +
                    " AS bucket, r.verdict, " + FIRST_OF_UNIT + " AS first FROM run r WHERE " + scope.where() +
                    ") SELECT station, bucket, count(*), sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END),"
                    " sum(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END), sum(first),"
                    " sum(CASE WHEN verdict = 'pass' THEN first ELSE 0 END) FROM b GROUP BY station, bucket"
                    " ORDER BY station, bucket";
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    YieldRow& made = rows->emplace_back();
    made.station = row.text(0);
    made.bucket = row.text(1);
    made.runs = row.integer(2);
    made.passed = row.integer(3);
    made.failed = row.integer(4);
    made.first_runs = row.integer(5);
    made.first_passed = row.integer(6);
  });
}

StoreStatus retest_rows(ResultsStore& store, const FigureScope& figure_scope, std::vector<RetestRow>* rows) {
  Scope scope(figure_scope);
  std::string sql =
      "SELECT unit, count(*), sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END),"
      " sum(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END), max(CASE WHEN k = 1 THEN verdict END),"
      " max(CASE WHEN k = n THEN verdict END) FROM (SELECT r.unit, r.verdict,"
      " ROW_NUMBER() OVER (PARTITION BY r.unit ORDER BY r.started, r.ended, r.id) AS k,"
      " count(*) OVER (PARTITION BY r.unit) AS n FROM run r WHERE " + scope.where() +
      " AND r.unit <> '') u GROUP BY unit ORDER BY unit";
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    RetestRow& made = rows->emplace_back();
    made.unit = row.text(0);
    made.runs = row.integer(1);
    made.passed = row.integer(2);
    made.failed = row.integer(3);
    made.first_verdict = row.text(4);
    made.last_verdict = row.text(5);
  });
}

StoreStatus pareto_rows(ResultsStore& store, const FigureScope& figure_scope, std::vector<ParetoRow>* rows) {
  Scope scope(figure_scope);
  std::string sql = "SELECT l.name, count(*) FROM run r JOIN result_line l ON l.run_id = r.id WHERE " + scope.where() +
                    " AND r.failed_count > 0 AND l.passed = 0 GROUP BY l.name ORDER BY count(*) DESC, l.name";
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    rows->push_back({row.text(0), row.integer(1)});
  });
}

StoreStatus line_sums(ResultsStore& store, const FigureScope& scope, const std::string& name,
                      std::vector<LineSums>* rows) {
  return sums_by(store, scope, name, false, rows);
}

StoreStatus station_sums(ResultsStore& store, const FigureScope& scope, const std::string& name,
                         std::vector<LineSums>* rows) {
  return sums_by(store, scope, name, true, rows);
}

StoreStatus latest_limits(ResultsStore& store, const FigureScope& figure_scope, const std::string& name,
                          int occurrence, double* low, double* high, bool* found) {
  Scope scope(figure_scope);
  scope.add("l.name = $", name);
  scope.add("l.occurrence = $", std::to_string(occurrence));
  std::string sql = "SELECT l.low, l.high FROM run r JOIN result_line l ON l.run_id = r.id WHERE " + scope.where() +
                    " ORDER BY r.started DESC, r.ended DESC, r.id DESC LIMIT 1";
  *found = false;
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    *low = row.real(0);
    *high = row.real(1);
    *found = true;
  });
}

// The scope's runs with their value of the line ($n the name, $o the occurrence), each
// taken from the run's lines by the name's index: the period's runs come from the
// index of a kind's runs in time order, so that a line's values are read for the
// period's runs only, not for every run of the name.
std::string line_values(const std::string& columns, Scope* scope, const std::string& name, int occurrence) {
  std::string name_param = scope->param(name);
  std::string occurrence_param = scope->param(std::to_string(occurrence));
  return "SELECT " + columns + ", (SELECT l.value FROM result_line l WHERE l.name = " + name_param +
         " AND l.run_id = r.id AND l.occurrence = " + occurrence_param + ") AS value FROM run r WHERE " +
         scope->where();
}

StoreStatus histogram_counts(ResultsStore& store, const FigureScope& figure_scope, const std::string& name,
                             int occurrence, double from, double width, int bins, std::vector<long long>* counts) {
  Scope scope(figure_scope);
  std::string values = line_values("r.id", &scope, name, occurrence);
  std::string from_param = scope.param(number_text(from));
  std::string width_param = scope.param(number_text(width));
  std::string last = std::to_string(bins - 1);
  std::string bin = "CAST(floor((value - " + from_param + ") / " + width_param + ") AS INTEGER)";
  std::string sql = "WITH v AS MATERIALIZED (" + values + ") SELECT CASE WHEN " + bin + " > " + last + " THEN " +
                    last + " ELSE " + bin + " END AS bin, count(*) FROM v WHERE value >= " + from_param +
                    " GROUP BY 1 ORDER BY 1";
  counts->assign(static_cast<std::size_t>(bins), 0);
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    long long b = row.integer(0);
    if (b >= 0 && b < bins) (*counts)[static_cast<std::size_t>(b)] = row.integer(1);
  });
}

namespace {

// The chart's centre, moving ranges, z and the counts of the windows the rules look at,
// from the values in time order (sums in that order).
void chart_of(ChartCentre* centre, std::vector<ChartPoint>* points) {
  double sum = 0, ranges = 0;
  for (std::size_t k = 0; k < points->size(); ++k) {
    ChartPoint& p = (*points)[k];
    sum += p.value;
    p.moving_range = k == 0 ? std::nan("") : std::fabs(p.value - (*points)[k - 1].value);
    if (k > 0) ranges += p.moving_range;
  }
  std::size_t n = points->size();
  centre->count = static_cast<long long>(n);
  centre->centre = sum / static_cast<double>(n);
  centre->mean_moving_range = n > 1 ? ranges / static_cast<double>(n - 1) : std::nan("");
  double sigma = centre->mean_moving_range / 1.128;
  for (std::size_t k = 0; k < n; ++k) {
    ChartPoint& p = (*points)[k];
    p.z = sigma == 0 ? std::nan("") : (p.value - centre->centre) / sigma;
    auto count = [&](std::size_t window, auto&& test) {
      int counted = 0;
      for (std::size_t i = k + 1 > window ? k + 1 - window : 0; i <= k; ++i) counted += test((*points)[i].z) ? 1 : 0;
      return counted;
    };
    p.above2_of3 = count(3, [](double z) { return z > 2; });
    p.below2_of3 = count(3, [](double z) { return z < -2; });
    p.above1_of5 = count(5, [](double z) { return z > 1; });
    p.below1_of5 = count(5, [](double z) { return z < -1; });
    p.above0_of8 = count(8, [](double z) { return z > 0; });
    p.below0_of8 = count(8, [](double z) { return z < 0; });
    p.window8 = static_cast<int>(std::min<std::size_t>(k + 1, 8));
    p.rules = western_electric_rules(p);
  }
}

}  // namespace

StoreStatus chart_points(ResultsStore& store, const FigureScope& figure_scope, const std::string& name,
                         int occurrence, ChartCentre* centre, std::vector<ChartPoint>* points) {
  SqlEngine* engine = store.sql_engine();
  if (engine == nullptr) return StoreStatus::failed;
  Scope scope(figure_scope);
  // In the order of the index of a kind's runs; runs without the line are left out here.
  std::string sql = line_values(engine->time_text("r.started") + ", r.id, r.unit, r.station", &scope, name, occurrence) +
                    " ORDER BY r.started, r.ended, r.id";
  StoreStatus status = run_query(store, sql, scope, [&](const SqlRow& row) {
    if (!row.is_null(4)) points->push_back({row.text(0), row.text(1), row.text(2), row.text(3), row.real(4)});
  });
  if (status == StoreStatus::ok && !points->empty()) chart_of(centre, points);
  return status;
}

int western_electric_rules(const ChartPoint& p) {
  if (!std::isfinite(p.z)) return 0;
  int rules = 0;
  if (std::fabs(p.z) > 3) rules |= 1;
  if ((p.z > 2 && p.above2_of3 >= 2) || (p.z < -2 && p.below2_of3 >= 2)) rules |= 2;
  if ((p.z > 1 && p.above1_of5 >= 4) || (p.z < -1 && p.below1_of5 >= 4)) rules |= 4;
  if (p.window8 == 8 && (p.above0_of8 == 8 || p.below0_of8 == 8)) rules |= 8;
  return rules;
}

StoreStatus drift_rows(ResultsStore& store, const FigureScope& figure_scope, const std::string& name,
                       std::vector<DriftRow>* rows) {
  SqlEngine* engine = store.sql_engine();
  if (engine == nullptr) return StoreStatus::failed;
  Scope scope(figure_scope);
  if (!name.empty()) scope.add("l.name = $", name);
  // Two passes over the unit's values: their means, then the sums about them.
  const char* same = "v.name = m.name AND v.occurrence = m.occurrence AND v.low IS NOT DISTINCT FROM m.low"
                     " AND v.high IS NOT DISTINCT FROM m.high";
  std::string sql =
      "WITH v AS MATERIALIZED (SELECT l.name, l.occurrence, l.low, l.high, l.value, " + engine->days_of("r.started") +
      " AS t FROM run r JOIN result_line l ON l.run_id = r.id WHERE " + scope.where() +
      " AND l.value IS NOT NULL), m AS (SELECT name, occurrence, low, high, count(*) AS n, avg(t) AS tm,"
      " avg(value) AS vm FROM v GROUP BY name, occurrence, low, high)"
      " SELECT m.name, m.occurrence, m.low, m.high, m.n, m.tm, m.vm, sum((v.t - m.tm) * (v.t - m.tm)),"
      " sum((v.t - m.tm) * (v.value - m.vm)), sum((v.value - m.vm) * (v.value - m.vm)), min(v.t), max(v.t)"
      " FROM v JOIN m ON " + same +
      " GROUP BY m.name, m.occurrence, m.low, m.high, m.n, m.tm, m.vm ORDER BY m.name, m.occurrence, m.low, m.high";
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    DriftRow& made = rows->emplace_back();
    made.name = row.text(0);
    made.occurrence = static_cast<int>(row.integer(1));
    made.low = row.real(2);
    made.high = row.real(3);
    made.count = row.integer(4);
    made.mean_days = row.real(5);
    made.mean_value = row.real(6);
    made.sxx = row.real(7);
    made.sxy = row.real(8);
    made.syy = row.real(9);
    made.first_days = row.real(10);
    made.last_days = row.real(11);
  });
}

StoreStatus drift_series(ResultsStore& store, const FigureScope& figure_scope, const std::string& name,
                         int occurrence, std::vector<SeriesPoint>* points) {
  SqlEngine* engine = store.sql_engine();
  if (engine == nullptr) return StoreStatus::failed;
  Scope scope(figure_scope);
  scope.add("l.name = $", name);
  scope.add("l.occurrence = $", std::to_string(occurrence));
  std::string sql = "SELECT " + engine->time_text("r.started") + ", r.id, " + engine->days_of("r.started") +
                    ", l.value FROM run r JOIN result_line l ON l.run_id = r.id WHERE " + scope.where() +
                    " AND l.value IS NOT NULL ORDER BY r.started, r.ended, r.id";
  return run_query(store, sql, scope, [&](const SqlRow& row) {
    points->push_back({row.text(0), row.text(1), row.real(2), row.real(3)});
  });
}

std::string time_of_days(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 1e7) return "";
  auto milliseconds = static_cast<long long>(std::llround(days * 86400000.0));
  long long day = milliseconds >= 0 ? milliseconds / 86400000 : -((-milliseconds + 86399999) / 86400000);
  long long in_day = milliseconds - day * 86400000;
  // The civil date of a day count (days from 1970-01-01), in the proleptic Gregorian calendar.
  long long z = day + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[160];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, m, d, in_day / 3600000,
                in_day / 60000 % 60, in_day / 1000 % 60, in_day % 1000);
  return text;
}
