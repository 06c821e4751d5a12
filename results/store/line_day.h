// The statements of line_day, each line's sums per day, kind and station (schema.sql):
// the rows of some runs made anew (the migration, a run's delete), and a run's lines
// added to them (its write). Macros, so that the migration steps keep constant texts.
#pragma once

#include <string>

// The mid-limit a line's sums are taken about (as the figures take them).
#define BENCHSOURCE_LINE_REFERENCE "COALESCE((l.low + l.high) / 2, l.low, l.high, 0)"

// Which of the 16 rows of a line's day a run's values go to: its id's first hex digit
// (ids are random), so that writers of the same station's lines at once rarely wait for
// each other's rows; any other first character goes to the last. `find` is the engine's
// position of a text in another (1 on, 0: not there).
#define BENCHSOURCE_LINE_SHARD(find, id) \
  "((" find "('0123456789abcdef0123456789ABCDEF', substr(" id ", 1, 1)) + 15) % 16)"

// The columns of a run's lines, grouped as line_day keeps them, `day` the run's start day
// and `shard` its row of the day (FROM and WHERE between them: lines l of runs r).
#define BENCHSOURCE_LINE_DAY_COLUMNS(day, shard)                                                                  \
  "INSERT INTO line_day (kind, day, station, shard, name, occurrence, low, high, value_count, value_sum,"         \
  " square_sum, value_min, value_max) SELECT r.kind, " day ", r.station, " shard ", l.name, l.occurrence, l.low," \
  " l.high, count(*), sum(l.value - " BENCHSOURCE_LINE_REFERENCE "), sum((l.value - " BENCHSOURCE_LINE_REFERENCE  \
  ") * (l.value - " BENCHSOURCE_LINE_REFERENCE ")), min(l.value), max(l.value)"
#define BENCHSOURCE_LINE_DAY_GROUPS(day, shard) \
  " GROUP BY r.kind, " day ", r.station, " shard ", l.name, l.occurrence, l.low, l.high"

// The line_day rows of the runs `where` names.
#define BENCHSOURCE_LINE_DAY_ROWS(day, shard, where)                                                        \
  BENCHSOURCE_LINE_DAY_COLUMNS(day, shard) " FROM run r JOIN result_line l ON l.run_id = r.id WHERE " where \
  " AND l.value IS NOT NULL" BENCHSOURCE_LINE_DAY_GROUPS(day, shard)

// Rows of lines already there take the new values in (least and greatest: the engine's
// two-argument forms).
#define BENCHSOURCE_LINE_DAY_ADDED(least, greatest)                                                               \
  " ON CONFLICT (kind, day, station, shard, name, occurrence, (low IS NULL), (COALESCE(low, 0)), (high IS NULL)," \
  " (COALESCE(high, 0))) DO UPDATE SET value_count = line_day.value_count + excluded.value_count,"                \
  " value_sum = line_day.value_sum + excluded.value_sum, square_sum = line_day.square_sum + excluded.square_sum," \
  " value_min = " least "(line_day.value_min, excluded.value_min),"                                               \
  " value_max = " greatest "(line_day.value_max, excluded.value_max)"

#define BENCHSOURCE_SQLITE_DAY "substr(r.started, 1, 10)"
#define BENCHSOURCE_POSTGRES_DAY "to_char(r.started AT TIME ZONE 'UTC', 'YYYY-MM-DD')"
#define BENCHSOURCE_SQLITE_SHARD BENCHSOURCE_LINE_SHARD("instr", "r.id")
#define BENCHSOURCE_POSTGRES_SHARD BENCHSOURCE_LINE_SHARD("strpos", "r.id")

// A day's runs of a kind at a station ($1 kind, $2 station, $3 and $4 the day's bounds).
#define BENCHSOURCE_LINE_DAY_OF_STATION "r.kind = $1 AND r.station = $2 AND r.started >= $3 AND r.started < $4"

// The day after a day (2026-01-31 -> 2026-02-01), in the proleptic Gregorian calendar.
std::string day_after(const std::string& day);
