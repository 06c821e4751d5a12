// One recorded run of a functional test, a warm-up test or a calibration: who, where,
// with what, every judged result line and every sweep of points, at full precision.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "events/firmware_fields.h"

inline constexpr const char* VERDICT_PASS = "pass";
inline constexpr const char* VERDICT_FAIL = "fail";
inline constexpr const char* VERDICT_INCOMPLETE = "incomplete";
inline constexpr const char* VERDICT_ABORTED = "aborted";  // stopped by a signal; its lines are those judged before

struct ResultLine {
  int position = 0;    // from 1, in the order the lines were printed in the run
  int occurrence = 1;  // the how-manieth line of this name in the run (two Linearity lines: 1 and 2)
  std::string group;
  std::string name;  // as printed
  double value = 0.0;
  double low = 0.0;
  double high = 0.0;
  std::string unit;
  bool passed = false;
  int sweep = -1;  // index of the sweep the line judges, -1 when none came before it
  // Decided with the meter's uncertainty: its expanded uncertainty (k=2) and the decision
  // (pass, fail, indeterminate); an empty decision when the line has none.
  double uncertainty = 0.0;
  std::string decision;
};

// The points of one sweep: what its CSV file holds, or the readings and codes a fit used.
struct RecordedSweep {
  std::string group;
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> units;  // one per column, empty when not known
  std::vector<double> values;      // row after row of columns.size() numbers

  std::size_t rows() const { return columns.empty() ? 0 : values.size() / columns.size(); }
  double at(std::size_t row, std::size_t column) const { return values[row * columns.size() + column]; }
};

struct RunRecord {
  std::string id;       // a random (version 4) UUID
  std::string started;  // UTC, ISO 8601 with milliseconds: 2026-01-31T12:00:00.000Z
  std::string ended;
  std::string station;
  std::string operator_name;
  std::string unit;
  int instrument = -1;  // the ID opened with -b; -1 when not known
  std::array<std::string, FIRMWARE_FIELD_COUNT> firmware;
  std::string meter;  // the voltmeter's identification reply
  std::string software;
  std::string kind;  // basic, output, warmup, calibration
  int selector = 0;
  std::string verdict;
  long long failed_readings = 0;  // readings that gave none (the run is then incomplete)
  std::string limit_set;          // the name of the limit set that judged the lines
  std::string limit_set_sha256;   // the SHA-256 of its canonical form, 64 hex digits
  std::string plan;               // the plan file's name, empty when no plan ran it
  std::string plan_sha256;
  std::string meter_asset;        // the meter's asset record: its id, empty when none was given
  std::string meter_asset_model;
  std::string meter_calibrated;   // YYYY-MM-DD
  std::string meter_due;          // YYYY-MM-DD
  bool meter_overdue = false;     // the run started after the meter's calibration was due
  std::string decision_rule;      // simple or guarded: how the lines with an uncertainty were decided
  std::vector<ResultLine> lines;
  std::vector<RecordedSweep> sweeps;
};

// True when every line passed and nothing else failed the run.
inline bool run_passed(const RunRecord& run) { return run.verdict == VERDICT_PASS; }
