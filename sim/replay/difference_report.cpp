/*
 * Builds the report in one pass: event 0 selects the wording for a host that outran the capture,
 * and place and rule appear only when given.
 */
#include "sim/replay/difference_report.h"

namespace sim::replay {

std::string difference_text(const Difference& d) {
  std::string head = d.event == 0 ? "benchsim: replay: the host went on after the capture's last event"
                                  : "benchsim: replay: the host differs from the capture at event " + std::to_string(d.event);
  if (!d.where.empty()) head += " (" + d.where + ")";
  if (d.rule != nullptr) head += std::string(", by rule ") + d.rule;
  return head + "\n  capture: " + d.captured + "\n  host:    " + d.host + "\n";
}

}  // namespace sim::replay
