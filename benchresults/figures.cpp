/*
 * Adds the figure subcommands to the command line and runs the one that was given. Parsing fills
 * one shared FigureOptions; the chosen command then queries the results store with it, builds a
 * FigureTable of scope facts and rows, and prints that to stdout. The exit code carries the
 * finding: passed when nothing in the figure is amiss, not passed when something is, and error
 * when the store fails or, except for pareto, nothing was selected. The order is
 * add_figure_commands, parse, figure_command_given, then run_figure_command.
 */
#include "benchresults/figures.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "benchresults/figure_table.h"

namespace {

// Scripts can act on these: 0 and 1 both come with a printed figure, while 2 comes with a message
// on stderr and no figure.
constexpr int EXIT_PASSED = 0;
constexpr int EXIT_NOT_PASSED = 1;
constexpr int EXIT_ERROR = 2;

// These names must match the subcommands added in add_figure_commands, because get_subcommand
// throws for a name it does not know.
constexpr const char* FIGURES[] = {"yield", "retests", "pareto", "stats", "histogram", "chart", "drift", "bias"};

// NaN stands for "no value" throughout: a missing limit, a ratio over nothing or a test that
// cannot be made. The formatters print it as a dash, null or an empty field.
double nan() { return std::nan(""); }

// 47 of 50 gives 94. A whole of zero gives NaN, so an empty group shows no percentage instead of a
// false 0.
double ratio_percent(long long part, long long whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : nan();
}

// The shift hours as given: distinct whole hours 0 to 23, comma-separated.
std::string check_shift_hours(const std::string& text) {
  // The set finds duplicates by value, so "6,06" is refused as well as "6,6". At most two digits
  // are let through to std::stoi, which therefore cannot overflow or throw. The loop also runs
  // when at equals the size, so an empty text or a trailing comma, as in "6,14,", yields an empty
  // item and is refused.
  std::set<int> hours;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    bool digits = !item.empty() && item.size() <= 2 && item.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(item) > 23 || !hours.insert(std::stoi(item)).second) {
      return text + " is not a list of shift hours: use distinct hours 0 to 23, e.g. 6,14,22";
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // An empty string tells CLI11 that the value is valid; other text is its error message.
  return "";
}

// Expects text that check_shift_hours would accept, since std::stoi throws on an empty or
// non-numeric item. The hours keep the order they were given in: "22,6,14" gives 22, 6, 14.
std::vector<int> shift_hours_of(const std::string& text) {
  std::vector<int> hours;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = text.find(',', at);
    hours.push_back(std::stoi(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) return hours;
    at = comma + 1;
  }
}

// The period and kind are stated every time, but station and unit only when they narrow the
// selection, so their absence means that no such filter was set.
void scope_facts(FigureTable* table, const FigureOptions& options) {
  table->facts.emplace_back("kind", text_value(options.scope.kind));
  table->facts.emplace_back("since", text_value(options.scope.since));
  table->facts.emplace_back("until", text_value(options.scope.until));
  if (!options.scope.station.empty()) table->facts.emplace_back("station", text_value(options.scope.station));
  if (!options.scope.unit.empty()) table->facts.emplace_back("unit", text_value(options.scope.unit));
}

int store_error(ResultsStore& store) {
  std::fprintf(stderr, "benchsource: benchresults: %s\n", store.error().c_str());
  return EXIT_ERROR;
}

// Reports an empty selection as an error, so that a mistyped station or period is not taken for a
// pass. With of_line set, the message also names the result line and its nth, because runs may
// exist that lack that line.
int nothing_selected(const FigureOptions& options, bool of_line) {
  std::string what = "no " + options.scope.kind + " run";
  if (!options.scope.unit.empty()) what += " of unit " + options.scope.unit;
  if (!options.scope.station.empty()) what += " of station " + options.scope.station;
  what += " in the period";
  if (of_line) what += " has a value of result line " + options.name + " (nth " + std::to_string(options.nth) + ")";
  std::fprintf(stderr, "benchsource: benchresults: %s\n", what.c_str());
  return EXIT_ERROR;
}

// all_within is the command's verdict on the figure and affects only the exit code; the table is
// printed either way.
int print(const FigureTable& table, const FigureOptions& options, bool all_within) {
  std::fputs(format_figure(table, options.format).c_str(), stdout);
  return all_within ? EXIT_PASSED : EXIT_NOT_PASSED;
}

// Runs that neither passed nor failed go under "other" and stay out of the yield. With 10 runs, 8
// passed and 1 failed, other is 1 and the yield is 8 of 9, or 88.9 percent. First-pass yield
// differs: it divides by all first runs, whatever their verdict. An empty bucket name is shown as
// "period".
void add_yield_row(FigureTable* table, const YieldRow& row) {
  table->rows.push_back({text_value(row.station), text_value(row.bucket.empty() ? "period" : row.bucket),
                         integer_value(row.runs), integer_value(row.passed), integer_value(row.failed),
                         integer_value(row.runs - row.passed - row.failed),
                         real_value(ratio_percent(row.passed, row.passed + row.failed)), integer_value(row.first_runs),
                         integer_value(row.first_passed), real_value(ratio_percent(row.first_passed, row.first_runs))});
}

int yield_command(ResultsStore& store, const FigureOptions& options) {
  // Values other than shift and period mean day. The shift hours are parsed below whichever is
  // chosen, so they must be well formed even when they are not used.
  YieldBucket bucket = options.by == "shift" ? YieldBucket::shift : options.by == "period" ? YieldBucket::period
                                                                                             : YieldBucket::day;
  std::vector<YieldRow> rows;
  if (yield_rows(store, options.scope, bucket, shift_hours_of(options.shift_hours), &rows) != StoreStatus::ok) {
    return store_error(store);
  }
  if (rows.empty()) return nothing_selected(options, false);
  FigureTable table;
  scope_facts(&table, options);
  table.facts.emplace_back("by", text_value(options.by));
  if (bucket == YieldBucket::shift) table.facts.emplace_back("shift hours", text_value(options.shift_hours));
  table.columns = {"station", "bucket", "runs", "passed", "failed", "other", "yield_percent", "first_runs",
                   "first_passed", "first_pass_yield_percent"};
  // Each station's rows, then the line's (every station) per bucket.
  std::map<std::string, YieldRow> line;
  bool all_passed = true;
  for (const YieldRow& row : rows) {
    add_yield_row(&table, row);
    // The first use of a bucket creates its sum, and the map later yields the buckets in name
    // order. Counts are summed, not percentages, so a busy station weighs more: 9 of 10 and 1 of 2
    // passed make 10 of 12, or 83.3 percent, not the average of 90 and 50.
    YieldRow& sum = line[row.bucket];
    sum.station = "(all)";
    sum.bucket = row.bucket;
    sum.runs += row.runs;
    sum.passed += row.passed;
    sum.failed += row.failed;
    sum.first_runs += row.first_runs;
    sum.first_passed += row.first_passed;
    // Stricter than the yield column: a run that neither passed nor failed also makes the exit
    // code "not passed".
    all_passed = all_passed && row.passed == row.runs;
  }
  for (const auto& [bucket_name, sum] : line) add_yield_row(&table, sum);
  return print(table, options, all_passed);
}

// One row per unit. A unit's first run is not a retest, hence runs - 1 in the table.
int retests_command(ResultsStore& store, const FigureOptions& options) {
  std::vector<RetestRow> rows;
  if (retest_rows(store, options.scope, &rows) != StoreStatus::ok) return store_error(store);
  if (rows.empty()) return nothing_selected(options, false);
  FigureTable table;
  scope_facts(&table, options);
  long long runs = 0;
  bool all_passed = true;
  table.columns = {"unit", "runs", "retests", "passed", "failed", "first_verdict", "last_verdict"};
  for (const RetestRow& row : rows) {
    table.rows.push_back({text_value(row.unit), integer_value(row.runs), integer_value(row.runs - 1),
                          integer_value(row.passed), integer_value(row.failed), text_value(row.first_verdict),
                          text_value(row.last_verdict)});
    runs += row.runs;
    // Only the last verdict counts, so a unit that failed and then passed on a retest does not
    // spoil the exit code.
    all_passed = all_passed && row.last_verdict == "pass";
  }
  table.facts.emplace_back("units", integer_value(static_cast<long long>(rows.size())));
  // Runs beyond each unit's first, averaged over units: 5 runs of 3 units give (5 - 3) / 3, about
  // 0.67. The early return for empty rows keeps the divisor above zero.
  table.facts.emplace_back("retests per unit",
                           real_value(static_cast<double>(runs - static_cast<long long>(rows.size())) /
                                      static_cast<double>(rows.size())));
  return print(table, options, all_passed);
}

// The total has to be known before the first row is built, so the rows are walked twice. Failures
// of 6, 3 and 1 give 60, 30 and 10 percent and a running 60, 90 and 100. The cumulative column
// follows the order in which pareto_rows returns the rows.
int pareto_command(ResultsStore& store, const FigureOptions& options) {
  std::vector<ParetoRow> rows;
  if (pareto_rows(store, options.scope, &rows) != StoreStatus::ok) return store_error(store);
  long long total = 0;
  for (const ParetoRow& row : rows) total += row.failures;
  FigureTable table;
  scope_facts(&table, options);
  table.facts.emplace_back("failing lines", integer_value(total));
  table.columns = {"name", "failures", "percent", "cumulative_percent"};
  long long running = 0;
  for (const ParetoRow& row : rows) {
    running += row.failures;
    table.rows.push_back({text_value(row.name), integer_value(row.failures),
                          real_value(ratio_percent(row.failures, total)), real_value(ratio_percent(running, total))});
  }
  // Having no failing lines is a good result here, so an empty selection prints a table without
  // rows and passes, where the other commands report an error.
  return print(table, options, rows.empty());
}

// The limit width over six standard deviations: limits of -1 and 1 with a deviation of 0.25 give 2
// / 1.5, about 1.33. It needs both limits, as a missing one is NaN and makes the result NaN.
double cp_of(const LineSums& s) {
  return (s.high - s.low) / (6 * s.standard_deviation());
}
// The distance from the mean to the nearer limit, over three standard deviations. With limits -1
// and 1, mean 0.5 and deviation 0.25, the high side gives 0.67 and the low side 2, so the result
// is 0.67. With one limit missing the other side decides alone; with both missing the result is
// NaN. The NaN tests come before std::min, which does not treat NaN as missing.
double cpk_of(const LineSums& s) {
  double mean = s.mean();
  double sd = s.standard_deviation();
  double to_high = std::isnan(s.high) ? nan() : (s.high - mean) / (3 * sd);
  double to_low = std::isnan(s.low) ? nan() : (mean - s.low) / (3 * sd);
  if (std::isnan(to_high)) return to_low;
  if (std::isnan(to_low)) return to_high;
  return std::min(to_high, to_low);
}
// Comparisons with NaN are false, so a missing limit cannot be exceeded. A value equal to a limit
// is still inside.
bool outside(const LineSums& s) { return s.min < s.low || s.max > s.high; }

int stats_command(ResultsStore& store, const FigureOptions& options) {
  std::vector<LineSums> rows;
  if (line_sums(store, options.scope, options.name, &rows) != StoreStatus::ok) return store_error(store);
  // Without a name the command covers every result line, so the message mentions a line only when
  // one was asked for.
  if (rows.empty()) return nothing_selected(options, !options.name.empty());
  FigureTable table;
  scope_facts(&table, options);
  table.columns = {"name", "nth", "low", "high", "count", "mean", "sd", "min", "max", "cp", "cpk", "outside"};
  bool within = true;
  for (const LineSums& s : rows) {
    table.rows.push_back({text_value(s.name), integer_value(s.occurrence), real_value(s.low), real_value(s.high),
                          integer_value(s.count), real_value(s.mean()), real_value(s.standard_deviation()),
                          real_value(s.min), real_value(s.max), real_value(cp_of(s)), real_value(cpk_of(s)),
                          text_value(outside(s) ? "yes" : "")});
    within = within && !outside(s);
  }
  return print(table, options, within);
}

int histogram_command(ResultsStore& store, const FigureOptions& options) {
  std::vector<LineSums> groups;
  if (line_sums(store, options.scope, options.name, &groups) != StoreStatus::ok) return store_error(store);
  double low = nan(), high = nan(), min = nan(), max = nan();
  long long count = 0;
  bool found = false;
  for (const LineSums& s : groups) {
    if (s.occurrence != options.nth) continue;
    // Several groups can share one nth, for instance with different limits, and are merged here. A
    // count still at zero marks the first match, which seeds min and max; that is why count is
    // added to only after both are updated.
    min = count == 0 ? s.min : std::min(min, s.min);
    max = count == 0 ? s.max : std::max(max, s.max);
    count += s.count;
  }
  if (count == 0) return nothing_selected(options, true);
  if (latest_limits(store, options.scope, options.name, options.nth, &low, &high, &found) != StoreStatus::ok) {
    return store_error(store);
  }
  // The bins span the values and the limits.
  double from = std::isnan(low) ? min : std::min(min, low);
  // A missing limit is left out of the span. Values from 2 to 7 with limits 0 and 10 are binned
  // from 0 to 10, so the limits can be marked even where no value lies.
  double to = std::isnan(high) ? max : std::max(max, high);
  // If every value and limit is the same number the span is zero, and a width of 1 keeps zero from
  // reaching histogram_counts. Otherwise 0 to 10 in 20 bins gives 0.5.
  double width = to > from ? (to - from) / options.bins : 1.0;
  std::vector<long long> counts;
  if (histogram_counts(store, options.scope, options.name, options.nth, from, width, options.bins, &counts) !=
      StoreStatus::ok) {
    return store_error(store);
  }
  FigureTable table;
  scope_facts(&table, options);
  table.facts.emplace_back("name", text_value(options.name));
  table.facts.emplace_back("nth", integer_value(options.nth));
  table.facts.emplace_back("count", integer_value(count));
  table.facts.emplace_back("low", real_value(low));
  table.facts.emplace_back("high", real_value(high));
  table.columns = {"from", "to", "count", "limit", "bar"};
  // Starting at 1 keeps the bar's division below from dividing by zero if all counts are zero.
  long long most = 1;
  for (long long c : counts) most = std::max(most, c);
  for (int b = 0; b < options.bins; ++b) {
    double bin_from = from + b * width;
    // The last bin ends at the exact upper end of the span, because from + bins * width may round
    // to slightly less and lose a limit lying there.
    double bin_to = b + 1 == options.bins ? to : from + (b + 1) * width;
    auto holds = [&](double limit) {
      // A bin includes its start but not its end, so a limit on a shared edge is marked once: with
      // bins of 0.5 from 0, a limit of 2.5 belongs to the bin starting there. The last bin
      // includes its end too. A NaN limit fits no bin.
      return limit >= bin_from && (limit < bin_to || (b + 1 == options.bins && limit <= bin_to));
    };
    std::string limit = holds(low) ? "low" : "";
    if (holds(high)) limit += limit.empty() ? "high" : ",high";
    auto c = counts[static_cast<std::size_t>(b)];
    // The bar's length is rounded up, so the fullest bin gets 40 marks and a bin with any value at
    // least one. With a fullest bin of 200, a count of 1 gives (40 + 199) / 200 = 1, and a count
    // of 0 gives none.
    table.rows.push_back({real_value(bin_from), real_value(bin_to), integer_value(c), text_value(limit),
                          text_value(std::string(static_cast<std::size_t>((c * 40 + most - 1) / most), '#'))});
  }
  // The verdict compares the true extremes with the limits, so the choice of bins does not affect
  // it.
  return print(table, options, !(min < low || max > high));
}

// Bit 0 stands for rule 1 and bit 3 for rule 4, so a mask of 5 becomes "1,3" and a mask of 0 an
// empty text.
std::string rules_text(int rules) {
  std::string text;
  for (int r = 0; r < 4; ++r) {
    if ((rules & (1 << r)) != 0) text += (text.empty() ? "" : ",") + std::to_string(r + 1);
  }
  return text;
}

int chart_command(ResultsStore& store, const FigureOptions& options) {
  ChartCentre centre;
  std::vector<ChartPoint> points;
  if (chart_points(store, options.scope, options.name, options.nth, &centre, &points) != StoreStatus::ok) {
    return store_error(store);
  }
  if (points.empty()) return nothing_selected(options, true);
  FigureTable table;
  scope_facts(&table, options);
  // The control limits come from this sigma and the centre, thus from the measured values and not
  // from the result line's own low and high. A centre of 5 and a sigma of 0.1 put them at 5.3 and
  // 4.7.
  double sigma = centre.sigma();
  table.facts.emplace_back("name", text_value(options.name));
  table.facts.emplace_back("nth", integer_value(options.nth));
  table.facts.emplace_back("count", integer_value(centre.count));
  table.facts.emplace_back("centre", real_value(centre.centre));
  table.facts.emplace_back("mean moving range", real_value(centre.mean_moving_range));
  table.facts.emplace_back("sigma", real_value(sigma));
  table.facts.emplace_back("upper control limit", real_value(centre.centre + 3 * sigma));
  table.facts.emplace_back("lower control limit", real_value(centre.centre - 3 * sigma));
  table.facts.emplace_back("moving range upper limit", real_value(3.267 * centre.mean_moving_range));
  table.columns = {"started", "run", "unit", "station", "value", "moving_range", "z", "rules"};
  bool in_control = true;
  for (const ChartPoint& p : points) {
    table.rows.push_back({text_value(p.started), text_value(p.run_id), text_value(p.unit), text_value(p.station),
                          real_value(p.value), real_value(p.moving_range), real_value(p.z),
                          text_value(rules_text(p.rules))});
    // One point with any rule flagged is enough for the exit code "not passed".
    in_control = in_control && p.rules == 0;
  }
  return print(table, options, in_control);
}

// A fitted line's crossing and which limit it meets.
const char* heading_for(const DriftRow& row) {
  // A NaN crossing means that no limit is being met, so it must be tested before the slope's sign
  // is used to name one.
  return std::isnan(row.crossing_days()) ? "" : row.slope() > 0 ? "high" : "low";
}

// A slope its noise does not explain (|t| over the threshold) that heads for a limit.
bool drifting(const DriftRow& row, const FigureOptions& options) {
  // The sign of t is ignored, so rising and falling lines are treated alike. The comparison is
  // strict: with a threshold of 4, a t of exactly 4 is not drifting. A t that is not finite does
  // not count as drifting.
  double t = row.slope_t();
  return std::isfinite(t) && std::fabs(t) > options.threshold && !std::isnan(row.crossing_days());
}

int drift_command(ResultsStore& store, const FigureOptions& options) {
  std::vector<DriftRow> rows;
  if (drift_rows(store, options.scope, options.name, &rows) != StoreStatus::ok) return store_error(store);
  FigureTable table;
  scope_facts(&table, options);
  bool none_drifting = true;
  // Without a name, one row is printed per fitted line, and a single drifting one decides the exit
  // code. With a name, the code after this block prints one line's fit as facts and its points as
  // rows.
  if (options.name.empty()) {
    if (rows.empty()) return nothing_selected(options, false);
    table.facts.emplace_back("threshold", real_value(options.threshold));
    table.columns = {"name", "nth", "low", "high", "runs", "first", "last", "slope_per_day", "slope_t", "limit",
                     "crossing", "drifting"};
    for (const DriftRow& row : rows) {
      table.rows.push_back({text_value(row.name), integer_value(row.occurrence), real_value(row.low),
                            real_value(row.high), integer_value(row.count), text_value(time_of_days(row.first_days)),
                            text_value(time_of_days(row.last_days)), real_value(row.slope()), real_value(row.slope_t()),
                            text_value(heading_for(row)), text_value(time_of_days(row.crossing_days())),
                            text_value(drifting(row, options) ? "yes" : "")});
      none_drifting = none_drifting && !drifting(row, options);
    }
    return print(table, options, none_drifting);
  }
  // Points into rows, so rows must not be changed while fit is in use. It stays null if no row has
  // the requested nth.
  const DriftRow* fit = nullptr;
  for (const DriftRow& row : rows) {
    if (row.occurrence == options.nth) fit = &row;  // of several limits, the last group's fit
  }
  std::vector<SeriesPoint> points;
  if (drift_series(store, options.scope, options.name, options.nth, &points) != StoreStatus::ok) {
    return store_error(store);
  }
  // The fit and the points come from separate queries, so both are checked before fit is
  // dereferenced.
  if (fit == nullptr || points.empty()) return nothing_selected(options, true);
  table.facts.emplace_back("name", text_value(options.name));
  table.facts.emplace_back("nth", integer_value(options.nth));
  table.facts.emplace_back("runs", integer_value(fit->count));
  table.facts.emplace_back("low", real_value(fit->low));
  table.facts.emplace_back("high", real_value(fit->high));
  table.facts.emplace_back("slope per day", real_value(fit->slope()));
  table.facts.emplace_back("slope t", real_value(fit->slope_t()));
  table.facts.emplace_back("threshold", real_value(options.threshold));
  table.facts.emplace_back("drifting", text_value(drifting(*fit, options) ? "yes" : "no"));
  table.facts.emplace_back("limit", text_value(heading_for(*fit)));
  table.facts.emplace_back("crossing", text_value(time_of_days(fit->crossing_days())));
  table.facts.emplace_back("crossing days", real_value(fit->crossing_days()));
  table.columns = {"started", "run", "value", "fitted"};
  for (const SeriesPoint& p : points) {
    // A least-squares line passes through the mean of the days and the mean of the values, so no
    // intercept is needed. With a mean value of 5 at day 100 and a slope of 0.1, the fitted value
    // at day 103 is 5.3.
    double fitted = fit->mean_value + fit->slope() * (p.days - fit->mean_days);
    table.rows.push_back({text_value(p.started), text_value(p.run_id), real_value(p.value), real_value(fitted)});
  }
  return print(table, options, !drifting(*fit, options));
}

// Welch's t of a station's mean against the other stations' of the same line.
int bias_command(ResultsStore& store, const FigureOptions& options) {
  std::vector<LineSums> rows;
  if (station_sums(store, options.scope, options.name, &rows) != StoreStatus::ok) return store_error(store);
  if (rows.empty()) return nothing_selected(options, !options.name.empty());
  FigureTable table;
  scope_facts(&table, options);
  table.facts.emplace_back("test", text_value("Welch t of a station's mean against the other stations'"));
  table.facts.emplace_back("threshold", real_value(options.threshold));
  table.columns = {"name", "nth", "station", "count", "mean", "sd", "others_count", "others_mean", "others_sd",
                   "difference", "t", "biased"};
  bool unbiased = true;
  // Rows come by line (name, nth, limits), then station: each line's totals first.
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t end = first;
    // The copy keeps the line's name, nth and limits; its count and sums restart at zero because
    // the loop below adds the first row again.
    LineSums total = rows[first];
    total.count = 0;
    total.sum = total.sum_squares = 0;
    auto same_line = [&](const LineSums& a, const LineSums& b) {
      // NaN is not equal to itself, so two missing limits need their own test. Without it a row
      // lacking a limit would not even match itself, end would stay at first, and the outer loop
      // would not advance.
      auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
      return a.name == b.name && a.occurrence == b.occurrence && same(a.low, b.low) && same(a.high, b.high);
    };
    // Compares with neighbouring rows only, so the rows of one line must be adjacent; scattered
    // ones would be treated as separate lines.
    for (; end < rows.size() && same_line(rows[end], rows[first]); ++end) {
      total.count += rows[end].count;
      total.sum += rows[end].sum;
      total.sum_squares += rows[end].sum_squares;
    }
    for (std::size_t i = first; i < end; ++i) {
      const LineSums& s = rows[i];
      // Subtracting a station from the totals leaves the other stations pooled, without adding
      // them up again for every station: with counts 10, 12 and 8, the first is compared with 20.
      // Only count, sum and sum_squares are adjusted, so min, max and station in others are still
      // those of the first row and must not be used.
      LineSums others = total;
      others.count -= s.count;
      others.sum -= s.sum;
      others.sum_squares -= s.sum_squares;
      // A line measured at only one station has no others, so its difference and t are NaN and it
      // is not called biased.
      double difference = others.count > 0 ? s.mean() - others.mean() : nan();
      double sd = s.standard_deviation();
      double others_sd = others.standard_deviation();
      // Each side adds its variance divided by its count, so the two spreads need not be equal.
      // Deviations of 0.2 over 16 values and 0.3 over 36 give the root of 0.0025 + 0.0025, about
      // 0.071; a difference of 0.3 then gives a t of about 4.2, just over a threshold of 4.
      double error = std::sqrt(sd * sd / static_cast<double>(s.count) +
                               others_sd * others_sd / static_cast<double>(others.count));
      // An error of zero or NaN fails this test and gives a NaN t, which does not count as biased.
      double t = error > 0 ? difference / error : nan();
      bool biased = std::isfinite(t) && std::fabs(t) > options.threshold;
      table.rows.push_back({text_value(s.name), integer_value(s.occurrence), text_value(s.station),
                            integer_value(s.count), real_value(s.mean()), real_value(sd),
                            integer_value(others.count), real_value(others.count > 0 ? others.mean() : nan()),
                            real_value(others_sd), real_value(difference), real_value(t),
                            text_value(biased ? "yes" : "")});
      unbiased = unbiased && !biased;
    }
    first = end;
  }
  return print(table, options, unbiased);
}

}  // namespace

// CLI11 keeps references to the fields of options and writes to them during parsing, so options
// must outlive the parse. The subcommands share fields such as format, threshold and scope.
void add_figure_commands(CLI::App& app, FigureOptions& options, const CLI::Validator& utc_time) {
  std::vector<std::string> formats(std::begin(FIGURE_FORMATS), std::end(FIGURE_FORMATS));
  auto common = [&](CLI::App* command) {
    command->add_option("--kind", options.scope.kind, "basic (default), output, warmup or calibration")
        ->check(CLI::IsMember({"basic", "output", "warmup", "calibration"}));
    // transform, unlike check, lets utc_time replace the text, so the scope holds the converted
    // time and not necessarily what was typed.
    command->add_option("--since", options.scope.since, "started at or after (UTC, e.g. 2026-01-01)")
        ->transform(utc_time);
    command->add_option("--until", options.scope.until, "started before (UTC)")->transform(utc_time);
    command->add_option("--station", options.scope.station, "station name");
    command->add_option("--format", options.format, "text (default), json or csv")->check(CLI::IsMember(formats));
  };
  // The histogram and the chart describe a single result line and so require a name. For the
  // others, leaving it out means all lines.
  auto line = [&](CLI::App* command, bool required) {
    CLI::Option* name = command->add_option("NAME", options.name, "the result line's name as printed");
    if (required) name->required();
    command->add_option("--nth", options.nth, "which of the lines of that name in a run (default 1)")
        ->check(CLI::Range(1, 1000000));
  };
  CLI::App* yield = app.add_subcommand("yield", "runs passed per station and day, shift or the period; first pass");
  common(yield);
  yield->add_option("--by", options.by, "day (default), shift or period")
      ->check(CLI::IsMember({"day", "shift", "period"}));
  yield->add_option("--shift-hours", options.shift_hours, "the hours (UTC) shifts start at, with --by shift "
                                                          "(default 6,14,22)")
      ->check(CLI::Validator(check_shift_hours, "H[,H...]", "shift hours"));
  common(app.add_subcommand("retests", "each unit's runs and retests in the period"));
  common(app.add_subcommand("pareto", "the failing result lines, most failures first"));
  CLI::App* stats = app.add_subcommand("stats", "count, mean, sd, min, max, Cp and Cpk of each result line");
  common(stats);
  line(stats, false);
  CLI::App* histogram = app.add_subcommand("histogram", "a result line's values in bins, with its limits");
  common(histogram);
  line(histogram, true);
  // The lower bound of 1 matters: histogram_command divides the span by this number.
  histogram->add_option("--bins", options.bins, "how many bins (default 20)")->check(CLI::Range(1, 1000));
  CLI::App* chart = app.add_subcommand("chart", "individuals control chart of a result line, rules 1 to 4 flagged");
  common(chart);
  line(chart, true);
  CLI::App* drift = app.add_subcommand("drift", "a unit's lines over its runs: slope per day, limit crossing");
  common(drift);
  // Required here because the fit follows a single unit over its runs; mixing units would mistake
  // their differences for a trend.
  drift->add_option("--unit", options.scope.unit, "unit serial")->required();
  line(drift, false);
  drift->add_option("--threshold", options.threshold, "|t| of the slope above which a line drifts (default 4)")
      ->check(CLI::PositiveNumber);
  CLI::App* bias = app.add_subcommand("bias", "result lines whose mean at a station differs from the others'");
  common(bias);
  line(bias, false);
  bias->add_option("--threshold", options.threshold, "|t| above which a station is biased (default 4)")
      ->check(CLI::PositiveNumber);
}

// Call this after parsing and after add_figure_commands: before the parse no subcommand counts as
// given, and an unregistered name makes get_subcommand throw.
bool figure_command_given(const CLI::App& app) {
  for (const char* name : FIGURES) {
    if (app.get_subcommand(name)->parsed()) return true;
  }
  return false;
}

// Bias is the fallback and is not tested for, so call this only when figure_command_given is true.
// A new figure needs its name in FIGURES, its subcommand in add_figure_commands and a test here
// above the last line; without that test it would run bias. If several subcommands were parsed,
// the first in this order runs.
int run_figure_command(const CLI::App& app, ResultsStore& store, const FigureOptions& options) {
  auto given = [&](const char* name) { return app.get_subcommand(name)->parsed(); };
  if (given("yield")) return yield_command(store, options);
  if (given("retests")) return retests_command(store, options);
  if (given("pareto")) return pareto_command(store, options);
  if (given("stats")) return stats_command(store, options);
  if (given("histogram")) return histogram_command(store, options);
  if (given("chart")) return chart_command(store, options);
  if (given("drift")) return drift_command(store, options);
  return bias_command(store, options);
}
