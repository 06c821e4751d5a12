// A sweep's column names and units are kept as one comma-separated text each (they come
// from CSV headings, so they hold no commas), and its points as lines of numbers.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "results/run_record.h"

inline std::string join_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + items[i];
  return text;
}

// Empty text: no items.
inline std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::size_t start = 0;
  for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  items.push_back(text.substr(start));
  return items;
}

// Rows of the sweep's numbers, each in the shortest form that reads back as the same double.
inline std::string format_points(const RecordedSweep& sweep) {
  std::string text;
  text.reserve(sweep.values.size() * 20);
  char number[40];
  for (std::size_t row = 0; row < sweep.rows(); ++row) {
    for (std::size_t c = 0; c < sweep.columns.size(); ++c) {
      char* end = std::to_chars(number, number + sizeof number, sweep.at(row, c)).ptr;
      text.append(number, end);
      text += c + 1 < sweep.columns.size() ? ',' : '\n';
    }
  }
  return text;
}

// The numbers of format_points' text, in order (strtod also reads nan and inf).
inline std::vector<double> parse_points(const std::string& text) {
  std::vector<double> values;
  const char* at = text.c_str();
  while (*at != '\0') {
    char* end = nullptr;
    double value = std::strtod(at, &end);
    if (end == at) break;
    values.push_back(value);
    at = *end != '\0' ? end + 1 : end;
  }
  return values;
}
