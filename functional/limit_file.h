// A limit set as a TOML file: written from a set (the built-in one, or the set in use),
// and read as changes to the built-in set, every entry checked before anything runs.
//
//   name = "line-3 2027"
//   [[limit]]
//   group = "offset DAC"
//   name = "Offset DAC POS Gain"
//   ordinal = 1          # which of the lines of that name; left out: each of them
//   low = 3000.0         # either bound, or both
//   high = 3200.0
//   guard = 10.0         # a guard band taken off both sides (0 when left out)
//   unit = "lsb/v"       # when given, the line's own
#pragma once

#include <string>

#include "functional/limit_table.h"

// The set as a TOML file that reads back as the same set, every entry written out.
std::string limit_set_toml(const LimitSet& set);

// The text the set's SHA-256 is taken of: one line per entry in the built-in order,
//   group TAB name TAB ordinal TAB low TAB high TAB guard TAB unit LF
// numbers in the shortest form that reads back as the same double. The set's name is
// not part of it: a set is known by its limits.
std::string limit_set_canonical(const LimitSet& set);

// The built-in set with the changes of the TOML `text` (from `source`, for messages);
// false with `error` naming the entry that is wrong and why.
bool parse_limit_set(const std::string& text, const std::string& source, LimitSet* set, std::string* error);
// The same for a file.
bool read_limit_set_file(const std::string& path, LimitSet* set, std::string* error);

// The set BENCHSOURCE_LIMITS names (the built-in one when unset) made the set that
// judges, and its name and hash told to the run events for every later run's record;
// the decision rule BENCHSOURCE_DECISION_RULE names (simple when unset) likewise.
// False with `error` saying what is wrong with either; nothing is changed then.
bool use_limit_set_setting(std::string* error);
