/*
 * Lays out one run as text: a header of its facts, then its result lines in short form, then the
 * same lines again at full precision with their margins to the limits. Header parts the run does
 * not have are left out. Each piece is formatted by printf_text and appended in order, and the
 * caller prints the finished string.
 */
#include <cstdio>

#include "base/visible_text.h"
#include "benchresults/exports.h"

namespace {

// A whole formatted line, however long its texts are.
std::string printf_text(const char* format, auto... values) {
  // The first pass writes nothing and returns the length needed, without the terminator; a
  // negative result, an error, gives an empty text.
  int size = std::snprintf(nullptr, 0, format, values...);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // The extra 1 is for the terminator, which lands on the string's own; without it the last
  // character would be cut.
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

}  // namespace

std::string format_show(const RunRecord& run) {
  // Every text of the record is shown with its control characters and stray bytes
  // visible, so that it stays on its own line and cannot drive the terminal.
  auto shown = [](const std::string& text) { return visible_text(text); };
  // The strings shown returns live until the end of the whole statement, so their c_str() pointers
  // hold during the call. Keeping such a pointer for a later statement would leave it dangling.
  std::string text = printf_text("run %s  %s %d  %s\n", shown(run.id).c_str(), shown(run.kind).c_str(), run.selector,
                                 shown(run.verdict).c_str());
  text += printf_text("started %s  ended %s\n", shown(run.started).c_str(), shown(run.ended).c_str());
  text += printf_text("unit %s  instrument %d  station %s  operator %s\n", shown(run.unit).c_str(), run.instrument,
                      shown(run.station).c_str(), shown(run.operator_name).c_str());
  if (run.failed_readings > 0) text += printf_text("failed readings %lld\n", run.failed_readings);
  if (!run.limit_set.empty()) {
    text += printf_text("limit set %s  sha256 %s\n", shown(run.limit_set).c_str(), shown(run.limit_set_sha256).c_str());
  }
  if (!run.plan.empty()) text += printf_text("plan %s  sha256 %s\n", shown(run.plan).c_str(), shown(run.plan_sha256).c_str());
  if (!run.decision_rule.empty()) text += printf_text("decision rule %s\n", shown(run.decision_rule).c_str());
  if (!run.meter_asset.empty()) {
    text += printf_text("meter asset %s  model %s  calibrated %s  due %s%s\n", shown(run.meter_asset).c_str(),
                        shown(run.meter_asset_model).c_str(), shown(run.meter_calibrated).c_str(),
                        shown(run.meter_due).c_str(), run.meter_overdue ? "  OVERDUE" : "");
  }
  text += printf_text("firmware %s  meter %s  software %s\n\n", shown(run.firmware[2]).c_str(), shown(run.meter).c_str(),
                      shown(run.software).c_str());
  // The console's own format of a result line.
  for (const ResultLine& line : run.lines) {
    text += printf_text("%-28s %+6.3e [%+6.3e,%+6.3e] %c %-7s\n", shown(line.name).c_str(), line.value, line.low,
                        line.high, line.passed ? 'P' : 'F', shown(line.unit).c_str());
  }
  // A run without result lines ends after the header, with no table heading.
  if (run.lines.empty()) return text;
  // The lines decided with the meter's uncertainty add it and their decision.
  bool decided = false;
  // One decided line is enough to widen the heading; lines without a decision then simply end
  // after their margins.
  for (const ResultLine& line : run.lines) decided = decided || !line.decision.empty();
  text += printf_text("\n%3s %-28s %24s %24s %24s", "#", "name", "value", "above low", "below high");
  text += decided ? printf_text(" %24s  %s\n", "uncertainty", "decision") : "\n";
  for (const ResultLine& line : run.lines) {
    // Both margins are positive inside the limits and negative outside: value 5.25 with low 4.75
    // and high 5 prints +0.5 and -0.25.
    text += printf_text("%3d %-28s %+24.17g %+24.17g %+24.17g", line.position, shown(line.name).c_str(), line.value,
                        line.value - line.low, line.high - line.value);
    text += line.decision.empty() ? "\n"
                                  : printf_text(" %24.17g  %s\n", line.uncertainty, shown(line.decision).c_str());
  }
  return text;
}
