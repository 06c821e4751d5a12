// What the store needs of a database engine: queries with text parameters ($1, $2, ...
// in both engines), their rows, and writing a whole run the engine's fastest way. The
// queries themselves are written once, in sql_store.cpp.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/store/line_day.h"
#include "results/store/results_store.h"
#include "results/store/schema_facts.h"  // generated from results/schema.sql: SCHEMA_VERSION, the columns

class SqlRow {
 public:
  virtual ~SqlRow() = default;
  virtual std::string text(int column) const = 0;
  virtual long long integer(int column) const = 0;
  virtual double real(int column) const = 0;  // NaN for NULL
  // Whether the column is NULL; an engine that keeps a NaN apart from NULL says so itself.
  virtual bool is_null(int column) const { return std::isnan(real(column)); }
};

class SqlEngine {
 public:
  virtual ~SqlEngine() = default;
  // `row` is called for each row of the answer.
  virtual StoreStatus query(const char* sql, const std::vector<std::string>& params,
                    const std::function<void(const SqlRow&)>& row) = 0;
  // Writes the run and, when `spooled`, marks it for the next sync; a run already
  // there is left as it is.
  virtual StoreStatus write_run(const RunRecord& run, bool spooled) = 0;
  virtual std::string error() const = 0;
  // Whether the engine compares texts byte by byte (SQLite), so that the texts with a
  // leading part are one range of an index; PostgreSQL's order is its collation's.
  virtual bool orders_text_by_bytes() const { return false; }
  // An expression giving the time column (started, r.ended, ...) as the store's text,
  // 2026-01-31T12:00:00.000Z: SQLite holds that text, PostgreSQL a timestamptz.
  virtual std::string time_text(const std::string& column) const { return column; }
  // The UTC day (2026-01-31) and hour (0 to 23) of a time column `hours` before it, and the
  // time as days since 1970-01-01 (a real number): the figures' buckets and fits.
  // SQLite's forms here; `hours_before` is the program's own number, never outside text.
  virtual std::string day_of(const std::string& column, int hours_before) const {
    if (hours_before == 0) return "substr(" + column + ", 1, 10)";
    return "date(" + column + ", '-" + std::to_string(hours_before) + " hours')";
  }
  virtual std::string hour_of(const std::string& column) const {
    return "CAST(substr(" + column + ", 12, 2) AS INTEGER)";
  }
  virtual std::string days_of(const std::string& column) const { return "(julianday(" + column + ") - 2440587.5)"; }
  // What starts a transaction that writes, and the statement that makes a day's line_day
  // rows of a kind at a station anew (results/store/line_day.h).
  virtual const char* begin_writing() const { return "BEGIN IMMEDIATE"; }
  virtual const char* line_day_rows_of_station() const {
    return BENCHSOURCE_LINE_DAY_ROWS(BENCHSOURCE_SQLITE_DAY, BENCHSOURCE_SQLITE_SHARD, BENCHSOURCE_LINE_DAY_OF_STATION);
  }
};

// The store over an engine whose schema is in place; nullptr (with a message) when the
// store's schema is newer than this program knows.
std::unique_ptr<ResultsStore> make_sql_store(std::unique_ptr<SqlEngine> engine, std::string* error);
// The same, with why it failed in `status` (the server gone while its version was read).
std::unique_ptr<ResultsStore> make_sql_store(std::unique_ptr<SqlEngine> engine, StoreStatus* status,
                                             std::string* error);

// The record's firmware texts are the run table's fw_ columns, in the record's order.
inline constexpr bool firmware_fields_are_the_schemas() {
  if (SCHEMA_FIRMWARE_FIELDS.size() != FIRMWARE_FIELD_COUNT) return false;
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
    if (SCHEMA_FIRMWARE_FIELDS[i] != FIRMWARE_FIELD_NAMES[i]) return false;
  }
  return true;
}
static_assert(firmware_fields_are_the_schemas(), "FIRMWARE_FIELD_NAMES are not the schema's fw_ columns");

// How many result lines the run has, and how many of them failed.
inline int failed_lines(const RunRecord& run) {
  int failed = 0;
  for (const ResultLine& line : run.lines) failed += line.passed ? 0 : 1;
  return failed;
}
