/*
 * Turns plan text into diagnostics command words by splitting twice: parse_plan cuts at commas,
 * and parse_plan_item cuts each piece at colons, checks its arguments and builds the word. The
 * first bad item ends the parse, and its message is wrapped with its position before it reaches
 * the caller. parse_plan_item also serves callers that hold a single item, such as the reader of
 * plan files.
 */
#include "benchrun/plan.h"

#include <charconv>

namespace {

// N separators give N+1 parts, empty ones included: "a,,b" gives three and "" gives one, so the
// result always has a first part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A number of decimal digits only, from `low` to `high`.
bool parse_number(const std::string& text, int low, int high, int* value) {
  // Nine digits reach 999999999 at most, which fits a 32-bit int, so longer input is refused
  // before conversion, leading zeros or not.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return failure == std::errc{} && end == text.data() + text.size() && *value >= low && *value <= high;
}

}  // namespace

bool parse_plan_item(const std::string& text, PlanItem* item, std::string* error) {
  std::vector<std::string> fields = split(text, ':');
  const std::string& name = fields[0];
  item->text = text;
  if (name == "basic") {
    if (fields.size() != 1) {
      *error = "basic takes no arguments";
      return false;
    }
    item->word = "7";
    return true;
  }
  if (name == "output") {
    int range = 0;
    if (fields.size() != 2 || !parse_number(fields[1], 0, PLAN_LAST_OUTPUT_SELECTOR, &range)) {
      *error = "output takes one range, output:RANGE with RANGE from 0 (the offset voltage) to " +
               std::to_string(PLAN_LAST_OUTPUT_SELECTOR) + " (every range)";
      return false;
    }
    // Built from the parsed number, so output:010 gives the word 8,10 while text keeps the 010.
    item->word = "8," + std::to_string(range);
    return true;
  }
  if (name == "warmup") {
    int cycles = 0;
    int seconds = 0;
    if (fields.size() != 3 || !parse_number(fields[1], 1, PLAN_MAX_WARMUP_CYCLES, &cycles) ||
        !parse_number(fields[2], 0, PLAN_MAX_WARMUP_SECONDS, &seconds)) {
      *error = "warmup takes warmup:CYCLES:SECONDS with CYCLES from 1 to " + std::to_string(PLAN_MAX_WARMUP_CYCLES) +
               " and SECONDS from 0 to " + std::to_string(PLAN_MAX_WARMUP_SECONDS);
      return false;
    }
    item->word = "4," + std::to_string(cycles) + "," + std::to_string(seconds);
    return true;
  }
  *error = name.empty() ? std::string("an empty item") : "unknown item '" + name + "'";
  *error += " (the items are basic, output:RANGE and warmup:CYCLES:SECONDS)";
  return false;
}

bool parse_plan(const std::string& text, std::vector<PlanItem>* items, std::string* error) {
  items->clear();
  for (const std::string& part : split(text, ',')) {
    PlanItem item;
    std::string why;
    // items holds just the accepted ones, so its size plus one is the failing position:
    // "basic,foo" reports item 2.
    if (!parse_plan_item(part, &item, &why)) {
      *error = "plan item " + std::to_string(items->size() + 1) + " '" + part + "': " + why;
      items->clear();
      return false;
    }
    items->push_back(item);
  }
  return true;
}
