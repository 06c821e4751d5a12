/*
 * Turns one run record into indented JSON text ending in a newline. Firmware fields, result lines
 * and sweeps are first built as separate values, then moved into the final record. The ordered
 * JSON type writes keys in the order they are inserted here, not sorted by name.
 */
#include <nlohmann/json.hpp>

#include "benchresults/exports.h"

std::string format_json(const RunRecord& run) {
  nlohmann::ordered_json firmware = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) firmware[FIRMWARE_FIELD_NAMES[i]] = run.firmware[i];
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const ResultLine& line : run.lines) {
    // Each inner pair starts with a string, so the library makes this list an object, not an
    // array.
    lines.push_back({{"position", line.position}, {"occurrence", line.occurrence}, {"group", line.group},
                     {"name", line.name}, {"value", line.value}, {"low", line.low}, {"high", line.high},
                     {"unit", line.unit}, {"passed", line.passed}, {"sweep", line.sweep}});
  }
  // Keep the order of run.sweeps: format_csv matches a line's sweep number to the index there.
  nlohmann::ordered_json sweeps = nlohmann::ordered_json::array();
  for (const RecordedSweep& sweep : run.sweeps) {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (std::size_t row = 0; row < sweep.rows(); ++row) {
      nlohmann::ordered_json point = nlohmann::ordered_json::array();
      // JSON has no NaN or infinity; the library writes such a value as null.
      for (std::size_t c = 0; c < sweep.columns.size(); ++c) point.push_back(sweep.at(row, c));
      points.push_back(std::move(point));
    }
    sweeps.push_back({{"group", sweep.group}, {"name", sweep.name}, {"columns", sweep.columns},
                      {"units", sweep.units}, {"points", std::move(points)}});
  }
  nlohmann::ordered_json record = {
      {"id", run.id}, {"started", run.started}, {"ended", run.ended}, {"station", run.station},
      {"operator", run.operator_name}, {"unit", run.unit}, {"instrument", run.instrument},
      {"firmware", std::move(firmware)}, {"meter", run.meter}, {"software", run.software}, {"kind", run.kind},
      {"selector", run.selector}, {"verdict", run.verdict}, {"lines", std::move(lines)},
      {"sweeps", std::move(sweeps)}};
  // Invalid UTF-8 from the instrument is replaced rather than refused.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
