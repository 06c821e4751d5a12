// The built-in limits: what a healthy board passes with margin on the test jig.
#include "functional/limit_table.h"

#include <cstring>

namespace {

// One row stands for as many entries as it has occurrences. Made of literals and numbers alone,
// the table is constant data, ready before any constructor runs, so built_in_limit_set can be
// called during start-up.
struct BuiltIn {
  const char* group;
  // Has to be spelt as the test names its line: active_limit compares the whole string, and so
  // does apply_change for a limit file's entry.
  const char* name;
  int occurrences;  // a fit's linearity and a sweep's accuracy are judged at both extremes
  // Both extremes share one window: for "10V SE Accuracy", ordinal 1 takes the largest error and
  // ordinal 2 the smallest, each against -0.000525 and 0.000525.
  double low;
  double high;
  const char* unit;
};

// Every group's lines in the order they are printed.
const BuiltIn BUILT_IN[] = {
    {"offset DAC", "Offset DAC POS Gain", 1, 2964.7, 3276.8, "lsb/v"},
    {"offset DAC", "Offset DAC POS Offset", 1, 31129.6, 34406, "lsb"},
    {"offset DAC", "Offset DAC POS Linearity", 2, -1, 1, "lsb"},
    {"offset DAC", "Offset DAC NEG Gain", 1, 2964.7, 3276.8, "lsb/v"},
    {"offset DAC", "Offset DAC NEG Offset", 1, 31129.6, 34406, "lsb"},
    {"offset DAC", "Offset DAC NEG Linearity", 2, -1, 1, "lsb"},
    {"offset DAC", "Offset DAC CMV Gain", 1, -0.002, 0.002, "v/v"},
    {"offset DAC", "Offset DAC CMV Linearity", 2, -0.00015, 0.00015, "v"},
    {"compound DAC", "Major DAC 10V Gain", 1, -3276.8, -2964.7, "lsb/v"},
    {"compound DAC", "Major DAC 10V Offset", 1, 31129.6, 34406, "lsb"},
    {"compound DAC", "Major DAC 10V Linearity", 2, -1, 1, "lsb"},
    {"compound DAC", "Minor DAC 10V Gain", 1, -766771.2, -693739.8, "lsb/v"},
    {"compound DAC", "Minor DAC 10V Offset", 1, 29491, 36045, "lsb"},
    {"compound DAC", "Minor DAC 10V Linearity", 2, -16, 16, "lsb"},
    {"compound DAC", "Major DAC 5V Gain", 1, -6553.6, -5929.4, "lsb/v"},
    {"compound DAC", "Major DAC 5V Offset", 1, 31129.6, 34406, "lsb"},
    {"compound DAC", "Major DAC 5V Linearity", 2, -1, 1, "lsb"},
    {"compound DAC", "Minor DAC 5V Gain", 1, -1533542.4, -1387479.6, "lsb/v"},
    {"compound DAC", "Minor DAC 5V Offset", 1, 29491, 36045, "lsb"},
    {"compound DAC", "Minor DAC 5V Linearity", 2, -16, 16, "lsb"},
    {"compound DAC", "Neg Output 10V Gain", 1, 2964.7, 3276.8, "lsb/v"},
    {"compound DAC", "Neg Output 10V Offset", 1, 31129.6, 34406, "lsb"},
    {"compound DAC", "Neg Output 10V Linearity", 2, -1, 1, "lsb"},
    {"attenuator", "Attenuator 0.75 Gain", 1, 0.7425, 0.7575, "v/v"},
    {"attenuator", "Attenuator 0.75 Offset", 1, -0.001, 0.001, "v"},
    {"attenuator", "Attenuator 0.75 Linearity", 2, -0.0001, 0.0001, "v"},
    {"attenuator", "Attenuator 0.50 Gain", 1, 0.495, 0.505, "v/v"},
    {"attenuator", "Attenuator 0.50 Offset", 1, -0.001, 0.001, "v"},
    {"attenuator", "Attenuator 0.50 Linearity", 2, -0.0001, 0.0001, "v"},
    {"attenuator", "Attenuator 0.25 Gain", 1, 0.2475, 0.2525, "v/v"},
    {"attenuator", "Attenuator 0.25 Offset", 1, -0.001, 0.001, "v"},
    {"attenuator", "Attenuator 0.25 Linearity", 2, -0.0001, 0.0001, "v"},
    {"ADC", "ADC Low Gain Gain", 1, 11656, 12132, "lsb/v"},
    {"ADC", "ADC Low Gain Offset", 1, -2650, 2650, "lsb"},
    {"ADC", "ADC Low Gain Linearity", 2, -6, 6, "lsb"},
    {"ADC", "ADC High Gain Gain", 1, -4331700, -4161800, "lsb/v"},
    {"ADC", "ADC High Gain Offset", 1, -5000, 5000, "lsb"},
    {"ADC", "ADC High Gain Linearity", 2, -50, 50, "lsb"},
    {"voltage step", "Voltage Step Function", 1, -0.5, 0.5, "p/f"},
    {"voltage step", "Voltage Step Disable Check", 1, -0.5, 0.5, "p/f"},
    {"output", "Offset Voltage Accuracy", 2, -0.000635, 0.000635, "v"},
    {"output", "Offset Voltage Linearity", 2, -0.00032, 0.00032, "v"},
    {"output", "10V SE Accuracy", 2, -0.000525, 0.000525, "v"},
    {"output", "10V SE Linearity", 2, -0.00004, 0.00004, "v"},
    {"output", "5V SE Accuracy", 2, -0.000263, 0.000263, "v"},
    {"output", "5V SE Linearity", 2, -0.00002, 0.00002, "v"},
    {"output", "2.5V SE Accuracy", 2, -0.000131, 0.000131, "v"},
    {"output", "2.5V SE Linearity", 2, -0.000015, 0.000015, "v"},
    {"output", "20V DIFF Accuracy", 2, -0.00105, 0.00105, "v"},
    {"output", "20V DIFF Linearity", 2, -0.00008, 0.00008, "v"},
    {"output", "10V DIFF Accuracy", 2, -0.000525, 0.000525, "v"},
    {"output", "10V DIFF Linearity", 2, -0.00005, 0.00005, "v"},
    {"output", "5V DIFF Accuracy", 2, -0.000263, 0.000263, "v"},
    {"output", "5V DIFF Linearity", 2, -0.000025, 0.000025, "v"},
    {"output", "2.5V DIFF Accuracy", 2, -0.000131, 0.000131, "v"},
    {"output", "2.5V DIFF Linearity", 2, -0.00002, 0.00002, "v"},
};

// Expands the rows in table order, which the canonical text and so its hash follow. The eight
// offset DAC rows become eleven entries, three of them counting twice.
LimitSet make_built_in() {
  LimitSet set;
  set.name = BUILT_IN_LIMIT_SET_NAME;
  for (const BuiltIn& row : BUILT_IN) {
    for (int ordinal = 1; ordinal <= row.occurrences; ++ordinal) {
      // With a guard of 0 the window is the whole of low to high until a limit file narrows it.
      set.entries.push_back(LimitEntry{row.group, row.name, ordinal, row.low, row.high, 0.0, row.unit});
    }
  }
  return set;
}

// What judges now. It starts as a copy of the built-in set, so lines have limits before any setter
// is called.
struct Limits {
  LimitSet active = built_in_limit_set();
  DecisionRule rule = DecisionRule::simple;
};

// Made on the first call, whichever function below makes it. The language builds it once, but the
// setters take no lock: a change must not overlap a read in another thread.
Limits& limits() {
  static Limits state;
  return state;
}

}  // namespace

// Built on the first call and then constant to the end of the process; a caller that wants changes
// takes a copy, as parse_limit_set does.
const LimitSet& built_in_limit_set() {
  static const LimitSet set = make_built_in();
  return set;
}

// Copies the set, so the argument may go afterwards. The old entries are replaced: a pointer from
// active_limit must not be kept across this call.
void use_limit_set(const LimitSet& set) { limits().active = set; }

void use_decision_rule(DecisionRule rule) { limits().rule = rule; }

DecisionRule active_decision_rule() { return limits().rule; }

const LimitSet& active_limit_set() { return limits().active; }

// The group is not compared, so a name has to be unique across groups, as in the table above.
// "Offset DAC POS Linearity" with ordinal 2 finds the fourth built-in entry; ordinal 3, beyond its
// occurrences, gives nullptr.
const LimitEntry* active_limit(const char* name, int ordinal) {
  for (const LimitEntry& entry : limits().active.entries) {
    if (entry.ordinal == ordinal && std::strcmp(entry.name.c_str(), name) == 0) return &entry;
  }
  return nullptr;
}
