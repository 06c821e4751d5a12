// Texts as the PostgreSQL store keeps them: valid UTF-8 always, since the server refuses
// anything else and the texts come from outside (the instrument, the meter, the
// operator's settings). A valid text is kept verbatim, control characters included; in
// any other each byte that is not part of a valid UTF-8 sequence becomes \xHH (as
// Python's errors="backslashreplace" writes it). The SQLite store keeps the bytes as given.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "results/run_record.h"

// The length of the valid UTF-8 sequence that starts at text[at]; 0 when none does
// (a stray or missing continuation byte, an overlong form, a surrogate, past U+10FFFF).
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : (lead & 0xf0) == 0xe0 ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  unsigned long code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  if (length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10ffff)) return 0;
  return length;
}

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

inline std::string stored_text(std::string_view text) {
  std::string stored;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8_sequence_length(text, at);
    if (length > 0) {
      stored.append(text, at, length);
      at += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at++]));
      stored += escaped;
    }
  }
  return stored;
}

// Calls `visit` with every text of the run (a const or a changeable one).
template <typename Run, typename Visit>
void visit_run_texts(Run& run, Visit visit) {
  for (auto* text : {&run.id, &run.started, &run.ended, &run.station, &run.operator_name, &run.unit, &run.meter,
                     &run.software, &run.kind, &run.verdict}) {
    visit(*text);
  }
  for (auto& text : run.firmware) visit(text);
  for (auto& line : run.lines) {
    visit(line.group);
    visit(line.name);
    visit(line.unit);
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
