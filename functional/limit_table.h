// The limits that judge every result line: the built-in table, one entry per line a run
// prints (its group, its name, and which of the lines of that name it is), and the set
// in use, which a limit set file may change entry by entry.
#pragma once

#include <string>
#include <vector>

struct LimitEntry {
  std::string group;  // the run's group the line is printed in ("offset DAC", "output")
  std::string name;   // as printed
  int ordinal = 1;    // among the run's lines of this name, from 1
  double low = 0.0;   // the line's tolerance; the line passes within [low + guard, high - guard]
  double high = 0.0;
  double guard = 0.0;  // the guard band taken off each side, 0 for none
  std::string unit;
};

struct LimitSet {
  std::string name;  // "built-in", or the name its file gives
  std::vector<LimitEntry> entries;  // in the built-in table's order
};

inline constexpr const char* BUILT_IN_LIMIT_SET_NAME = "built-in";

// How a line with an uncertainty is decided: simple, within its limits passes; guarded
// (ILAC-G8's guarded acceptance), a value within the uncertainty of a limit is
// indeterminate. The line's P or F on the console is the simple one either way.
enum class DecisionRule { simple, guarded };
void use_decision_rule(DecisionRule rule);
DecisionRule active_decision_rule();

// The built-in limits, in the order a basic run and an output run of every range print them.
const LimitSet& built_in_limit_set();
// The set that judges from now on (the built-in one until this is called).
void use_limit_set(const LimitSet& set);
const LimitSet& active_limit_set();
// The entry of the active set for the line `name`'s `ordinal`-th occurrence; nullptr when
// the table has none.
const LimitEntry* active_limit(const char* name, int ordinal);
