// A sweep's column names and units are kept as one comma-separated text each (they come
// from CSV headings, so they hold no commas).
#pragma once

#include <string>
#include <vector>

inline std::string join_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + items[i];
  return text;
}

inline std::vector<std::string> split_list(const std::string& text, std::size_t count) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (items.size() < count) {
    std::size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  items.resize(count);
  return items;
}
