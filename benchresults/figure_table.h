// A figure as benchresults prints it: a few facts (the period, the centre line, ...) and a
// table of rows, as aligned text, JSON ({"facts": {...}, "rows": [{...}, ...]}) or CSV
// (a header and the rows; numbers at full precision, a missing one empty).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct FigureValue {
  enum class Kind { text, integer, real } kind = Kind::text;
  std::string text;
  long long integer = 0;
  double real = 0;  // NaN: none (null in JSON, "-" in the text)
};
inline FigureValue text_value(std::string text) { return {FigureValue::Kind::text, std::move(text), 0, 0}; }
inline FigureValue integer_value(long long value) { return {FigureValue::Kind::integer, "", value, 0}; }
inline FigureValue real_value(double value) { return {FigureValue::Kind::real, "", 0, value}; }

struct FigureTable {
  std::vector<std::pair<std::string, FigureValue>> facts;
  std::vector<std::string> columns;
  std::vector<std::vector<FigureValue>> rows;
};

inline constexpr const char* FIGURE_FORMATS[] = {"text", "json", "csv"};
std::string format_figure(const FigureTable& table, const std::string& format);
