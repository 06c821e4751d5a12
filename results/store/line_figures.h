// The figures of a production line over a period, each computed by the engine where the
// runs are (one statement each, aggregates and window functions both engines have): the
// program receives a row per group, or the series of one line or one unit, never every run.
// A line is its name and which of the lines of that name in a run it is (nth), and its
// limits: runs judged by other limits are another group. Sums of squares are taken about
// the line's mid-limit (one pass, without losing the digits a value's offset holds).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "results/store/results_store.h"

// Which runs a figure reads: one kind's, started in [since, until) (either empty: open),
// of one station or unit when given.
struct FigureScope {
  std::string kind = "basic";
  std::string since;
  std::string until;
  std::string station;
  std::string unit;
};

// Yield by station and bucket: each day (UTC), each shift (starting at the hours given,
// a shift before the first hour belongs to the day before), or the whole period.
enum class YieldBucket { day, shift, period };
struct YieldRow {
  std::string station;
  std::string bucket;  // 2026-01-31, 2026-01-31 06:00, or empty for the period
  long long runs = 0;
  long long passed = 0;
  long long failed = 0;  // the others were incomplete or aborted: they count neither way
  long long first_runs = 0;  // runs that were their unit's first of the kind
  long long first_passed = 0;
};
StoreStatus yield_rows(ResultsStore& store, const FigureScope& scope, YieldBucket bucket,
                       const std::vector<int>& shift_hours, std::vector<YieldRow>* rows);

// Each unit's runs in the period, in unit order.
struct RetestRow {
  std::string unit;
  long long runs = 0;
  long long passed = 0;
  long long failed = 0;
  std::string first_verdict;
  std::string last_verdict;
};
StoreStatus retest_rows(ResultsStore& store, const FigureScope& scope, std::vector<RetestRow>* rows);

// The failing result lines by name, most failures first.
struct ParetoRow {
  std::string name;
  long long failures = 0;
};
StoreStatus pareto_rows(ResultsStore& store, const FigureScope& scope, std::vector<ParetoRow>* rows);

// A line's values: their count and sums about its mid-limit `reference`.
struct LineSums {
  std::string name;
  int occurrence = 0;
  double low = 0;  // NaN: none
  double high = 0;
  std::string station;  // of station_sums
  long long count = 0;
  double reference = 0;
  double sum = 0;  // of value - reference
  double sum_squares = 0;
  double min = 0;
  double max = 0;
  double mean() const { return reference + sum / static_cast<double>(count); }
  double standard_deviation() const;  // the sample's (n - 1); NaN below two values
};
// Every line of the runs (or only `name`'s), in name order.
StoreStatus line_sums(ResultsStore& store, const FigureScope& scope, const std::string& name,
                      std::vector<LineSums>* rows);
// The same per station.
StoreStatus station_sums(ResultsStore& store, const FigureScope& scope, const std::string& name,
                         std::vector<LineSums>* rows);

// The limits of the latest run's line; false when no run has the line.
StoreStatus latest_limits(ResultsStore& store, const FigureScope& scope, const std::string& name, int occurrence,
                          double* low, double* high, bool* found);

// How many of a line's values fall in each of `bins` equal bins from `from` by `width`
// (the last bin takes the top edge).
StoreStatus histogram_counts(ResultsStore& store, const FigureScope& scope, const std::string& name, int occurrence,
                             double from, double width, int bins, std::vector<long long>* counts);

// An individuals chart: the line's values in time order with their moving ranges, the
// centre (mean) and sigma (mean moving range / 1.128), and the counts of the windows the
// Western Electric rules look at.
struct ChartPoint {
  std::string started;
  std::string run_id;
  std::string unit;
  std::string station;
  double value = 0;
  double moving_range = 0;  // NaN for the first
  double z = 0;             // (value - centre) / sigma; NaN when sigma is 0
  int above2_of3 = 0, below2_of3 = 0, above1_of5 = 0, below1_of5 = 0, above0_of8 = 0, below0_of8 = 0, window8 = 0;
  int rules = 0;  // bit r-1 set when rule r flags the point
};
struct ChartCentre {
  long long count = 0;
  double centre = 0;
  double mean_moving_range = 0;
  double sigma() const { return mean_moving_range / 1.128; }
};
StoreStatus chart_points(ResultsStore& store, const FigureScope& scope, const std::string& name, int occurrence,
                         ChartCentre* centre, std::vector<ChartPoint>* points);
// Rule 1: a point beyond 3 sigma; 2: two of three beyond 2 sigma on one side; 3: four of
// five beyond 1 sigma on one side; 4: eight in a row on one side of the centre. Each flags
// the point that completes it (itself beyond, on that side).
int western_electric_rules(const ChartPoint& point);

// A unit's line over its runs: the least-squares line of value on time (days).
struct DriftRow {
  std::string name;
  int occurrence = 0;
  double low = 0;
  double high = 0;
  long long count = 0;
  double mean_days = 0;  // days since 1970-01-01
  double mean_value = 0;
  double sxx = 0;  // sum of (t - mean t)^2
  double sxy = 0;  // sum of (t - mean t)(v - mean v)
  double syy = 0;  // sum of (v - mean v)^2
  double first_days = 0;
  double last_days = 0;
  double slope() const { return sxx > 0 ? sxy / sxx : std::nan(""); }
  double slope_t() const;  // the slope over its standard error (n - 2 degrees of freedom)
  double crossing_days() const;  // when the fitted line meets the limit it heads for; NaN: never
};
StoreStatus drift_rows(ResultsStore& store, const FigureScope& scope, const std::string& name,
                       std::vector<DriftRow>* rows);
// A unit's values of one line, in time order.
struct SeriesPoint {
  std::string started;
  std::string run_id;
  double days = 0;
  double value = 0;
};
StoreStatus drift_series(ResultsStore& store, const FigureScope& scope, const std::string& name, int occurrence,
                         std::vector<SeriesPoint>* points);

// The text of a time given as days since 1970-01-01 (2026-01-31T12:00:00.000Z).
std::string time_of_days(double days);
