// Texts as the PostgreSQL store keeps them: valid UTF-8 always, since the server refuses
// anything else and the texts come from outside (the instrument, the meter, the
// operator's settings). A valid text is kept verbatim, control characters included; in
// any other each byte that is not part of a valid UTF-8 sequence becomes \xHH (as
// Python's errors="backslashreplace" writes it). The SQLite store keeps the bytes as given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/visible_text.h"
#include "results/run_record.h"

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

inline std::string stored_text(std::string_view text) { return visible_text(text, VISIBLE_BAD_UTF8); }

// Calls `visit` with every text of the run (a const or a changeable one).
template <typename Run, typename Visit>
void visit_run_texts(Run& run, Visit visit) {
  for (auto* text : {&run.id, &run.started, &run.ended, &run.station, &run.operator_name, &run.unit, &run.meter,
                     &run.software, &run.kind, &run.verdict, &run.limit_set, &run.limit_set_sha256, &run.plan,
                     &run.plan_sha256, &run.meter_asset, &run.meter_asset_model, &run.meter_calibrated,
                     &run.meter_due, &run.decision_rule}) {
    visit(*text);
  }
  for (auto& text : run.firmware) visit(text);
  for (auto& line : run.lines) {
    visit(line.group);
    visit(line.name);
    visit(line.unit);
    visit(line.decision);
  }
  for (auto& sweep : run.sweeps) {
    visit(sweep.group);
    visit(sweep.name);
    for (auto& text : sweep.columns) visit(text);
    for (auto& text : sweep.units) visit(text);
  }
}

// Whether every text of the run can be stored as it is.
inline bool run_texts_are_valid(const RunRecord& run) {
  bool valid = true;
  visit_run_texts(run, [&](const std::string& text) { valid = valid && is_valid_utf8(text); });
  return valid;
}

inline RunRecord with_stored_texts(const RunRecord& run) {
  RunRecord stored = run;
  visit_run_texts(stored, [](std::string& text) { text = stored_text(text); });
  return stored;
}
