/*
 * Renders a table of typed cells in one of three ways, picked by a format name. Each way has its
 * own cell converter that depends on the cell's kind: the aligned text rounds numbers for reading,
 * while JSON and CSV keep full precision and turn non-finite numbers into null or an empty field.
 * The aligned text needs two passes, because column widths are known only once the cells are
 * converted. Facts appear in the text and the JSON but not in the CSV.
 */
#include "benchresults/figure_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/visible_text.h"
#include "benchresults/exports.h"

namespace {

// Text output: numbers to six significant digits, texts with their control characters shown.
std::string shown(const FigureValue& value) {
  switch (value.kind) {
    case FigureValue::Kind::text: return visible_text(value.text);
    case FigureValue::Kind::integer: return std::to_string(value.integer);
    case FigureValue::Kind::real: {
      if (std::isnan(value.real)) return "-";
      // As printf's %.6g, without its cost (a chart prints tens of thousands).
      char text[40];
      // Six significant digits need at most 13 characters, as in -1.23457e-308, so the conversion
      // fits and its error code needs no check.
      std::to_chars_result made = std::to_chars(text, text + sizeof text, value.real, std::chars_format::general, 6);
      return std::string(text, made.ptr);
    }
  }
  return "";
}

nlohmann::ordered_json json_of(const FigureValue& value) {
  switch (value.kind) {
    case FigureValue::Kind::text: return visible_text(value.text, VISIBLE_BAD_UTF8);
    case FigureValue::Kind::integer: return value.integer;
    // JSON has no NaN or infinity, so both become null.
    case FigureValue::Kind::real: return std::isfinite(value.real) ? nlohmann::ordered_json(value.real) : nullptr;
  }
  return nullptr;
}

std::string csv_field(const FigureValue& value) {
  if (value.kind == FigureValue::Kind::integer) return std::to_string(value.integer);
  if (value.kind == FigureValue::Kind::real) return std::isfinite(value.real) ? shortest_number(value.real) : "";
  std::string text = visible_text(value.text, VISIBLE_BAD_UTF8);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  // A field with a comma, quote or line break is quoted and its inner quotes doubled: a "b"
  // becomes "a ""b""".
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string as_text(const FigureTable& table) {
  std::string out;
  for (const auto& [name, value] : table.facts) out += name + ": " + shown(value) + "\n";
  if (!table.facts.empty()) out += "\n";
  std::vector<std::size_t> widths;
  for (const std::string& column : table.columns) widths.push_back(column.size());
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : table.rows) {
    std::vector<std::string>& line = cells.emplace_back();
    // Cells beyond the last column are dropped, so widths[i] stays in range here and in add_row.
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      line.push_back(shown(row[i]));
      widths[i] = std::max(widths[i], line.back().size());
    }
  }
  // Texts to the left, numbers to the right; no padding after the last column.
  auto add_row = [&](const std::vector<std::string>& line, const std::vector<FigureValue>* kinds) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      bool left = kinds == nullptr || (*kinds)[i].kind == FigureValue::Kind::text;
      // widths[i] is already the largest size in the column, header included, so this subtraction
      // cannot wrap below zero.
      std::string pad(widths[i] - line[i].size(), ' ');
      if (i > 0) text += "  ";
      text += left ? (i + 1 == line.size() ? line[i] : line[i] + pad) : pad + line[i];
    }
    out += text + "\n";
  };
  add_row(table.columns, nullptr);
  for (std::size_t r = 0; r < cells.size(); ++r) add_row(cells[r], &table.rows[r]);
  return out;
}

std::string as_json(const FigureTable& table) {
  nlohmann::ordered_json facts = nlohmann::ordered_json::object();
  // The ordered type keeps insertion order; a repeated name would overwrite the earlier value.
  for (const auto& [name, value] : table.facts) facts[name] = json_of(value);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : table.rows) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < row.size() && i < table.columns.size(); ++i) object[table.columns[i]] = json_of(row[i]);
    rows.push_back(object);
  }
  nlohmann::ordered_json whole = {{"facts", facts}, {"rows", rows}};
  return whole.dump(2) + "\n";
}

std::string as_csv(const FigureTable& table) {
  std::string out;
  // Column names go out unquoted, so they must hold no comma, quote or line break.
  for (std::size_t i = 0; i < table.columns.size(); ++i) out += (i > 0 ? "," : "") + table.columns[i];
  out += "\n";
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) out += (i > 0 ? "," : "") + csv_field(row[i]);
    out += "\n";
  }
  return out;
}

}  // namespace

// A name other than json or csv gets the text form.
std::string format_figure(const FigureTable& table, const std::string& format) {
  if (format == "json") return as_json(table);
  if (format == "csv") return as_csv(table);
  return as_text(table);
}
