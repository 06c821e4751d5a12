// The forms a run is shown and exported in.
#pragma once

#include <charconv>
#include <string>

#include "results/run_record.h"

// The result lines as the console printed them, then each at full precision with its
// margins to the limits.
std::string format_show(const RunRecord& run);
// The whole record as JSON.
std::string format_json(const RunRecord& run);
// A JUnit XML report: a test suite per group, a test case per result line.
std::string format_junit(const RunRecord& run);
// Every point of every sweep, one number a row, with its unit and the limits that judge it.
std::string format_csv(const RunRecord& run);

// The shortest text that reads back as the same double (as the store keeps it), so an
// export shows -0.000635, not -0.00063500000000000004.
inline std::string shortest_number(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
