/*
 * Limit sets leave here as TOML or as a canonical text for hashing, and come in as TOML changes
 * laid over a copy of the built-in set. use_limit_set_setting takes the environment settings and
 * passes a named file through read_limit_set_file to parse_limit_set, where each entry goes
 * through read_change, which checks its form, and apply_change, which checks it against the lines
 * that exist. A failure returns false, and its message gains the entry and then the path on the
 * way up. The active set and rule are replaced last, once both settings are accepted.
 */
#include "functional/limit_file.h"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "events/run_events.h"
#include "platform/digest.h"
#include "platform/settings.h"

namespace {

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  // The longest shortest form of a double has 24 characters. to_chars writes no terminating zero,
  // hence the string built from two ends.
  char text[32];
  auto [end, failure] = std::to_chars(text, text + sizeof text, value);
  return failure == std::errc{} ? std::string(text, end) : std::string("nan");
}

// A TOML float: the shortest text, with a point when it would read as an integer.
std::string toml_number(double value) {
  std::string text = shortest(value);
  // 3000 becomes 3000.0, since TOML would read the bare digits as an integer; 1e+20 has an
  // exponent and stays. The i and n leave inf and nan alone.
  if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
  return text;
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(const std::string& text) {
  std::string quoted = "\"";
  // Unsigned, because as a signed char a UTF-8 byte such as 0xC3 would be negative, count as below
  // 0x20 and be escaped as a control character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

// How an entry of the file is named in a message.
std::string entry_label(int index, const std::string& group, const std::string& name, std::optional<int> ordinal) {
  std::string label = "limit " + std::to_string(index) + " (" + toml_string(group) + ", " + toml_string(name);
  if (ordinal) label += ", ordinal " + std::to_string(*ordinal);
  return label + ")";
}

bool known_key(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view known : keys) {
    if (key == known) return true;
  }
  return false;
}

// A bound or guard band of an entry: a finite number when given.
bool read_number(const toml::table& entry, const char* key, std::optional<double>* value, std::string* why) {
  const toml::node* node = entry.get(key);
  // An absent key succeeds with the optional still empty, which apply_change takes as keeping the
  // built-in number.
  if (node == nullptr) return true;
  if (!node->is_number()) {
    *why = std::string(key) + " is not a number";
    return false;
  }
  double number = node->value<double>().value_or(NAN);
  // TOML allows inf and nan. A nan has to stop here, as the comparisons in apply_change are false
  // for it and would let it through.
  if (!std::isfinite(number)) {
    *why = std::string(key) + " is not a finite number";
    return false;
  }
  *value = number;
  return true;
}

bool read_text(const toml::table& entry, const char* key, std::string* value, std::string* why) {
  const toml::node* node = entry.get(key);
  if (node == nullptr) return true;
  if (!node->is_string()) {
    *why = std::string(key) + " is not a string";
    return false;
  }
  *value = node->value<std::string>().value_or("");
  return true;
}

struct Change {
  std::string group;
  std::string name;
  std::optional<int> ordinal;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> guard;
  std::string unit;  // empty: not given
};

bool read_change(const toml::table& entry, Change* change, std::string* why) {
  // The line's names first, so that every later message names the entry.
  if (!read_text(entry, "group", &change->group, why) || !read_text(entry, "name", &change->name, why)) return false;
  // A misspelt key such as "hihg" is refused, since ignoring it would silently leave the built-in
  // bound in force.
  for (auto&& [key, value] : entry) {
    if (!known_key(key.str(), {"group", "name", "ordinal", "low", "high", "guard", "unit"})) {
      *why = "unknown key '" + std::string(key.str()) + "'";
      return false;
    }
  }
  if (change->group.empty() || change->name.empty()) {
    *why = "group and name are both needed to name the line";
    return false;
  }
  if (const toml::node* node = entry.get("ordinal")) {
    // is_integer turns away 1.0 as well. The range is tested on the 64-bit value, before the cast
    // to int could cut it.
    std::optional<std::int64_t> ordinal = node->is_integer() ? node->value<std::int64_t>() : std::nullopt;
    if (!ordinal || *ordinal < 1 || *ordinal > 1000) {
      *why = "ordinal is not a whole number from 1";
      return false;
    }
    change->ordinal = static_cast<int>(*ordinal);
  }
  if (!read_number(entry, "low", &change->low, why) || !read_number(entry, "high", &change->high, why) ||
      !read_number(entry, "guard", &change->guard, why) || !read_text(entry, "unit", &change->unit, why)) {
    return false;
  }
  // A negative guard would widen the window, putting low + guard below low.
  if (change->guard && *change->guard < 0) {
    *why = "guard is below 0";
    return false;
  }
  return true;
}

// The change made to every entry it names; `why` says what is wrong otherwise.
bool apply_change(const Change& change, LimitSet* set, std::vector<bool>* changed, std::string* why) {
  // Entries are edited in place, so a failure can leave the set half changed; parse_limit_set
  // hands in a copy that it then drops.
  bool found = false;
  for (std::size_t i = 0; i < set->entries.size(); ++i) {
    LimitEntry& entry = set->entries[i];
    if (entry.group != change.group || entry.name != change.name) continue;
    if (change.ordinal && entry.ordinal != *change.ordinal) continue;
    found = true;
    // The flags run parallel to the entries. An entry without an ordinal followed by one for
    // ordinal 2 of the same name is refused, so the outcome cannot depend on their order in the
    // file.
    if ((*changed)[i]) {
      *why = "its line is named by an earlier entry too";
      return false;
    }
    (*changed)[i] = true;
    // The unit is compared and never stored: it catches bounds written in another unit.
    if (!change.unit.empty() && change.unit != entry.unit) {
      *why = "unit " + toml_string(change.unit) + " is not the line's " + toml_string(entry.unit);
      return false;
    }
    if (change.low) entry.low = *change.low;
    if (change.high) entry.high = *change.high;
    if (change.guard) entry.guard = *change.guard;
    // Tested after merging, so a single bound meets the built-in other one: low = 3300 alone for
    // "Offset DAC POS Gain" fails against its high of 3276.8.
    if (entry.low > entry.high) {
      *why = "low " + shortest(entry.low) + " is above high " + shortest(entry.high);
      return false;
    }
    // With low 3000 and high 3200, a guard of 10 leaves 3010 to 3190, and one of 100 leaves just
    // 3100, which is accepted; 101 is refused, as 3101 is above 3099.
    if (entry.low + entry.guard > entry.high - entry.guard) {
      *why = "guard " + shortest(entry.guard) + " leaves nothing between low " + shortest(entry.low) + " and high " +
             shortest(entry.high);
      return false;
    }
  }
  if (!found) *why = "no such line among the limits (benchrun --print-limits lists them)";
  return found;
}

bool read_name(const toml::table& root, LimitSet* set, std::string* error) {
  const toml::node* name = root.get("name");
  if (name == nullptr || !name->is_string() || name->value<std::string>().value_or("").empty()) {
    *error = "the set has no name (name = \"...\")";
    return false;
  }
  set->name = name->value<std::string>().value_or("");
  return true;
}

}  // namespace

std::string limit_set_toml(const LimitSet& set) {
  std::string text =
      "# A limit set of the functional tests: one [[limit]] per result line, named by its group, its\n"
      "# name and which of the lines of that name it is (ordinal). A line passes from low + guard to\n"
      "# high - guard. A file given in BENCHSOURCE_LIMITS needs only the entries it changes.\n";
  text += "name = " + toml_string(set.name) + "\n";
  for (const LimitEntry& entry : set.entries) {
    text += "\n[[limit]]\ngroup = " + toml_string(entry.group) + "\nname = " + toml_string(entry.name) +
            "\nordinal = " + std::to_string(entry.ordinal) + "\nlow = " + toml_number(entry.low) +
            "\nhigh = " + toml_number(entry.high) + "\n";
    // The built-in guards are 0, so an entry written without one reads back as 0.
    if (entry.guard != 0.0) text += "guard = " + toml_number(entry.guard) + "\n";
    text += "unit = " + toml_string(entry.unit) + "\n";
  }
  return text;
}

// Separators, order and number form are all hashed, so altering any of them gives unchanged limits
// a new hash. A guard of 0 is written here, as "0".
std::string limit_set_canonical(const LimitSet& set) {
  std::string text;
  for (const LimitEntry& entry : set.entries) {
    text += entry.group + '\t' + entry.name + '\t' + std::to_string(entry.ordinal) + '\t' + shortest(entry.low) +
            '\t' + shortest(entry.high) + '\t' + shortest(entry.guard) + '\t' + entry.unit + '\n';
  }
  return text;
}

bool parse_limit_set(const std::string& text, const std::string& source, LimitSet* set, std::string* error) {
  toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(source));
  if (!parsed) {
    const toml::parse_error& failure = parsed.error();
    *error = "line " + std::to_string(failure.source().begin.line) + ": " + std::string(failure.description());
    return false;
  }
  const toml::table& root = parsed.table();
  for (auto&& [key, value] : root) {
    if (!known_key(key.str(), {"name", "limit"})) {
      *error = "unknown key '" + std::string(key.str()) + "' (a set has name and [[limit]] entries)";
      return false;
    }
  }
  // Changes go onto a fresh copy of the built-in set, not the active one, so files do not add up.
  // The caller's set is assigned after the last entry has passed.
  LimitSet result = built_in_limit_set();
  if (!read_name(root, &result, error)) return false;
  const toml::node* limits = root.get("limit");
  // A file without limit entries gives the built-in limits under its own name. This check also
  // makes the as_table dereference below valid.
  if (limits != nullptr && !limits->is_array_of_tables()) {
    *error = "limit is not a list of [[limit]] entries";
    return false;
  }
  std::vector<bool> changed(result.entries.size(), false);
  int index = 0;
  if (limits != nullptr) {
    for (const toml::node& node : *limits->as_array()) {
      ++index;
      Change change;
      std::string why;
      const toml::table& entry = *node.as_table();
      if (!read_change(entry, &change, &why) || !apply_change(change, &result, &changed, &why)) {
        *error = entry_label(index, change.group, change.name, change.ordinal) + ": " + why;
        return false;
      }
    }
  }
  *set = std::move(result);
  return true;
}

bool read_limit_set_file(const std::string& path, LimitSet* set, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // Copying an empty file sets the fail bit on text, not on file, so it goes on to the parser and
  // is refused for having no name.
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    *error = "cannot be read";
    return false;
  }
  return parse_limit_set(text.str(), path, set, error);
}

bool use_limit_set_setting(std::string* error) {
  const char* rule = std::getenv(DECISION_RULE_VARIABLE);
  // An unset or empty variable means simple; the words are compared exactly, case included.
  bool guarded = rule != nullptr && std::strcmp(rule, "guarded") == 0;
  if (rule != nullptr && *rule != '\0' && !guarded && std::strcmp(rule, "simple") != 0) {
    *error = std::string(DECISION_RULE_VARIABLE) + " is simple or guarded, not '" + rule + "'";
    return false;
  }
  const char* path = std::getenv(LIMITS_VARIABLE);
  LimitSet set = built_in_limit_set();
  if (path != nullptr && *path != '\0') {
    std::string why;
    if (!read_limit_set_file(path, &set, &why)) {
      *error = std::string("limit set ") + path + ": " + why;
      return false;
    }
  }
  use_limit_set(set);
  use_decision_rule(guarded ? DecisionRule::guarded : DecisionRule::simple);
  events_decision_rule(guarded ? "guarded" : "simple");
  // The hash covers the canonical text, so the same limits in another layout or under another name
  // give the same hash; the name is passed beside it.
  events_limit_set(set.name.c_str(), plat_sha256_hex(limit_set_canonical(set)).c_str());
  return true;
}
