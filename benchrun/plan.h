// benchrun's plan: what --plan asks for, in order, each item as the diagnostics command
// word that runs it.
#pragma once

#include <string>
#include <vector>

struct PlanItem {
  std::string text;  // as the plan writes it ("output:10")
  std::string word;  // the diagnostics command word ("8,10")
};

inline constexpr int PLAN_LAST_OUTPUT_SELECTOR = 10;  // output:10 tests every range
inline constexpr int PLAN_MAX_WARMUP_CYCLES = 9999;   // the warm-up test refuses more
inline constexpr int PLAN_MAX_WARMUP_SECONDS = 86400; // a day a step, so its duration text stays right

// Parses a plan of items separated by commas, each one of
//   basic                   the basic functional tests (command 7)
//   output:RANGE            the output voltage tests of RANGE, 0 to 10: 0 the offset
//                           voltage only, 10 every range (command 8,RANGE)
//   warmup:CYCLES:SECONDS   the warm-up test, CYCLES steps (1 to 9999) of at least
//                           SECONDS each (0 to 86400) (command 4,CYCLES,SECONDS)
// Numbers are decimal digits only. True with `items` filled; false with `error` saying
// which item is wrong and how.
bool parse_plan(const std::string& text, std::vector<PlanItem>* items, std::string* error);
// One item as its command word; false with `error` saying what is wrong.
bool parse_plan_item(const std::string& text, PlanItem* item, std::string* error);
