/*
 * Builds the text of one run: a heading, a short row per result line and, when there are lines, a
 * second table of the same rows in full precision. Each piece is formatted through one
 * printf-style helper and appended, so the record is only read.
 */
#include <cstdio>

#include "benchresults/exports.h"

namespace {

std::string printf_text(const char* format, auto... values) {
  // Text past 511 characters is cut here.
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string format_show(const RunRecord& run) {
  std::string text = printf_text("run %s  %s %d  %s\n", run.id.c_str(), run.kind.c_str(), run.selector,
                                 run.verdict.c_str());
  text += printf_text("started %s  ended %s\n", run.started.c_str(), run.ended.c_str());
  text += printf_text("unit %s  instrument %d  station %s  operator %s\n", run.unit.c_str(), run.instrument,
                      run.station.c_str(), run.operator_name.c_str());
  text += printf_text("firmware %s  meter %s  software %s\n\n", run.firmware[2].c_str(), run.meter.c_str(),
                      run.software.c_str());
  // The console's own format of a result line.
  for (const ResultLine& line : run.lines) {
    text += printf_text("%-28s %+6.3e [%+6.3e,%+6.3e] %c %-7s\n", line.name.c_str(), line.value, line.low, line.high,
                        line.passed ? 'P' : 'F', line.unit.c_str());
  }
  if (run.lines.empty()) return text;
  text += printf_text("\n%3s %-28s %24s %24s %24s\n", "#", "name", "value", "above low", "below high");
  for (const ResultLine& line : run.lines) {
    // A margin is negative on the side the value overruns: 5 against limits 2 and 4 prints +3 and
    // -1.
    text += printf_text("%3d %-28s %+24.17g %+24.17g %+24.17g\n", line.position, line.name.c_str(), line.value,
                        line.value - line.low, line.high - line.value);
  }
  return text;
}
