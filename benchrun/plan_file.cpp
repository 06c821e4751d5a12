/*
 * Reads a TOML test plan into a PlanFile and writes the canonical text that identifies it.
 * read_plan_file parses the file, refuses unknown keys, then lets read_head take the settings and
 * read_steps the steps. Each step is first rewritten as the item text that --plan would use and
 * then handed to parse_plan_item, so number ranges are checked in one place for both kinds of
 * plan. The first error ends the reading.
 */
#include "benchrun/plan_file.h"

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>

namespace {

bool known_key(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view known : keys) {
    if (key == known) return true;
  }
  return false;
}

// True means that a stray key was found, the reverse of the other helpers, whose true means
// success; callers therefore negate it.
bool unknown_keys(const toml::table& table, std::initializer_list<std::string_view> keys, std::string* why) {
  for (auto&& [key, value] : table) {
    if (!known_key(key.str(), keys)) {
      *why = "unknown key '" + std::string(key.str()) + "'";
      return true;
    }
  }
  return false;
}

// A whole number of a step, as the item's text writes it.
bool step_number(const toml::table& step, const char* key, std::string* text, std::string* why) {
  // Checks the type only: a negative number is appended as ":-1" and refused later by
  // parse_plan_item, whose number parser accepts digits alone.
  const toml::node* node = step.get(key);
  if (node == nullptr || !node->is_integer()) {
    *why = std::string("it needs ") + key + " as a whole number";
    return false;
  }
  *text += ":" + std::to_string(node->value<std::int64_t>().value_or(0));
  return true;
}

// A step as the item of --plan that runs it ("output:10"); its numbers are checked there.
bool step_item(const toml::table& step, std::string* item, std::string* why) {
  const toml::node* test = step.get("test");
  // A missing or non-string test becomes an empty name, which matches no branch below and ends in
  // the message listing the valid tests.
  std::string name = test != nullptr && test->is_string() ? test->value<std::string>().value_or("") : "";
  *item = name;
  if (name == "basic") return !unknown_keys(step, {"test"}, why);
  if (name == "output") {
    return !unknown_keys(step, {"test", "range"}, why) && step_number(step, "range", item, why);
  }
  if (name == "warmup") {
    // The order of the calls fixes the order of the fields: cycles = 3 and seconds = 1 build
    // "warmup:3:1".
    return !unknown_keys(step, {"test", "cycles", "seconds"}, why) && step_number(step, "cycles", item, why) &&
           step_number(step, "seconds", item, why);
  }
  *why = "test is one of \"basic\", \"output\" and \"warmup\"";
  return false;
}

bool read_steps(const toml::node* steps, PlanFile* plan, std::string* error) {
  // This check must come first: the loop below dereferences as_array() and as_table() without
  // testing for null.
  if (steps == nullptr || !steps->is_array_of_tables() || steps->as_array()->empty()) {
    *error = "the plan has no [[step]]";
    return false;
  }
  int index = 0;
  for (const toml::node& node : *steps->as_array()) {
    ++index;
    std::string item;
    std::string why;
    PlanItem parsed;
    // Both stages write to the same why, and the second runs only if the first succeeded, so the
    // message belongs to the stage that failed.
    if (!step_item(*node.as_table(), &item, &why) || !parse_plan_item(item, &parsed, &why)) {
      *error = "step " + std::to_string(index) + ": " + why;
      return false;
    }
    plan->items.push_back(parsed);
  }
  return true;
}

bool read_head(const toml::table& root, const std::string& path, PlanFile* plan, std::string* error) {
  const toml::node* name = root.get("name");
  plan->name = name != nullptr && name->is_string() ? name->value<std::string>().value_or("") : "";
  if (plan->name.empty()) {
    *error = "the plan has no name (name = \"...\")";
    return false;
  }
  if (const toml::node* limits = root.get("limits")) {
    std::string file = limits->is_string() ? limits->value<std::string>().value_or("") : "";
    if (file.empty()) {
      *error = "limits is not the path of a limit set file";
      return false;
    }
    std::filesystem::path limit_path(file);
    // With the plan at "plans/a.toml", "line-3.toml" becomes "plans/line-3.toml", whatever the
    // working directory; an absolute path is kept.
    if (limit_path.is_relative()) limit_path = std::filesystem::path(path).parent_path() / limit_path;
    plan->limits = limit_path.string();
  }
  if (const toml::node* stop = root.get("stop_at_first_failing_group")) {
    if (!stop->is_boolean()) {
      *error = "stop_at_first_failing_group is not true or false";
      return false;
    }
    plan->stop_at_first_failing_group = stop->value<bool>().value_or(false);
  }
  return true;
}

}  // namespace

// A file name without either character, such as "final", does not count as a file; "./final" does.
bool names_plan_file(const std::string& value) { return value.find_first_of("./") != std::string::npos; }

bool read_plan_file(const std::string& path, PlanFile* plan, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // An empty file sets the fail bit of text, not of file, so it passes the read check and is
  // refused later for having no name.
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    *error = "cannot be read";
    return false;
  }
  toml::parse_result parsed = toml::parse(std::string_view(text.str()), std::string_view(path));
  if (!parsed) {
    *error = "line " + std::to_string(parsed.error().source().begin.line) + ": " +
             std::string(parsed.error().description());
    return false;
  }
  const toml::table& root = parsed.table();
  std::string why;
  // A misspelt optional key is reported here instead of silently leaving its default in force.
  if (unknown_keys(root, {"name", "limits", "stop_at_first_failing_group", "step"}, &why)) {
    *error = why;
    return false;
  }
  // Filled apart from the caller's plan, which is replaced only on full success and never holds
  // half a file.
  PlanFile result;
  if (!read_head(root, path, &result, error) || !read_steps(root.get("step"), &result, error)) return false;
  *plan = std::move(result);
  return true;
}

std::string plan_canonical(const PlanFile& plan, const std::string& limit_set_sha256) {
  std::string text = std::string("stop_at_first_failing_group\t") + (plan.stop_at_first_failing_group ? "1" : "0") +
                     "\nlimit_set\t" + limit_set_sha256 + "\n";
  // Step numbers were rewritten in decimal from their parsed values, so range = 0x0A and range =
  // 10 give the same line, "step", a tab and "output:10".
  for (const PlanItem& item : plan.items) text += "step\t" + item.text + "\n";
  return text;
}
