/*
 * Turns a run record into one indented JSON document. Firmware, result lines and sweeps are built
 * first as separate trees, then moved into the record, whose ordered type prints keys in insertion
 * order. The record's strings pass through text() on the way, because dump() throws on invalid
 * UTF-8.
 */
#include <nlohmann/json.hpp>

#include "base/visible_text.h"
#include "benchresults/exports.h"

namespace {

// A text of the record as a JSON string holds it: JSON escapes control characters
// itself; a byte that is not UTF-8 (an old store's, from the instrument) reads as \xHH,
// as the Python reader gives it.
std::string text(const std::string& value) { return visible_text(value, VISIBLE_BAD_UTF8); }

std::vector<std::string> texts(const std::vector<std::string>& values) {
  std::vector<std::string> shown;
  for (const std::string& value : values) shown.push_back(text(value));
  return shown;
}

}  // namespace

std::string format_json(const RunRecord& run) {
  nlohmann::ordered_json firmware = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) firmware[FIRMWARE_FIELD_NAMES[i]] = text(run.firmware[i]);
  // Made an explicit array so that a run without lines prints [] and not null.
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const ResultLine& line : run.lines) {
    // A NaN value has no JSON number, so the library prints it as null.
    lines.push_back({{"position", line.position}, {"occurrence", line.occurrence}, {"group", text(line.group)},
                     {"name", text(line.name)}, {"value", line.value}, {"low", line.low}, {"high", line.high},
                     {"unit", text(line.unit)}, {"passed", line.passed}, {"sweep", line.sweep}});
    // Undecided lines lack both keys altogether, so a reader must test for their presence.
    if (!line.decision.empty()) {  // decided with the meter's uncertainty
      lines.back()["uncertainty"] = line.uncertainty;
      lines.back()["decision"] = text(line.decision);
    }
  }
  // Keep the record's order: a line's "sweep" number is matched to a sweep by its index, as
  // format_csv does.
  nlohmann::ordered_json sweeps = nlohmann::ordered_json::array();
  for (const RecordedSweep& sweep : run.sweeps) {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (std::size_t row = 0; row < sweep.rows(); ++row) {
      // One point is a bare array in column order: 3 rows of 2 columns give three arrays of two
      // numbers, named only by "columns".
      nlohmann::ordered_json point = nlohmann::ordered_json::array();
      for (std::size_t c = 0; c < sweep.columns.size(); ++c) point.push_back(sweep.at(row, c));
      points.push_back(std::move(point));
    }
    sweeps.push_back({{"group", text(sweep.group)}, {"name", text(sweep.name)}, {"columns", texts(sweep.columns)},
                      {"units", texts(sweep.units)}, {"points", std::move(points)}});
  }
  nlohmann::ordered_json record = {
      {"id", text(run.id)}, {"started", text(run.started)}, {"ended", text(run.ended)},
      {"station", text(run.station)}, {"operator", text(run.operator_name)}, {"unit", text(run.unit)},
      {"instrument", run.instrument}, {"firmware", std::move(firmware)}, {"meter", text(run.meter)},
      {"software", text(run.software)}, {"kind", text(run.kind)}, {"selector", run.selector},
      {"verdict", text(run.verdict)},
      {"limit_set", {{"name", text(run.limit_set)}, {"sha256", text(run.limit_set_sha256)}}},
      {"plan", {{"name", text(run.plan)}, {"sha256", text(run.plan_sha256)}}},
      {"decision_rule", text(run.decision_rule)},
      {"meter_asset",
       {{"id", text(run.meter_asset)}, {"model", text(run.meter_asset_model)},
        {"calibrated", text(run.meter_calibrated)}, {"due", text(run.meter_due)}, {"overdue", run.meter_overdue}}},
      {"lines", std::move(lines)}, {"sweeps", std::move(sweeps)}};
  return record.dump(2, ' ', false) + "\n";
}
