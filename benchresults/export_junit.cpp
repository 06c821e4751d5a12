#include <tinyxml2.h>

#include <cmath>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/visible_text.h"
#include "benchresults/exports.h"

namespace {

// A text of the record as XML 1.0 may hold it (tinyxml2 escapes the markup): control
// characters, bytes that are not UTF-8 and the non-characters U+FFFE and U+FFFF shown
// as \xHH. An attribute's line breaks and tabs would be read back as blanks.
std::string xml_text(const std::string& text) {
  static constexpr std::pair<std::string_view, std::string_view> NONCHARACTERS[] = {
      {"\xEF\xBF\xBE", "\\xef\\xbf\\xbe"}, {"\xEF\xBF\xBF", "\\xef\\xbf\\xbf"}};
  std::string shown = visible_text(text);
  for (const auto& [bytes, visible] : NONCHARACTERS) {
    for (std::size_t at = shown.find(bytes); at != std::string::npos; at = shown.find(bytes, at)) {
      shown.replace(at, bytes.size(), visible);
    }
  }
  return shown;
}

// Groups in the order their first line came.
std::vector<std::string> groups_of(const RunRecord& run) {
  std::vector<std::string> groups;
  for (const ResultLine& line : run.lines) {
    bool known = false;
    for (const std::string& group : groups) known = known || group == line.group;
    if (!known) groups.push_back(line.group);
  }
  return groups;
}

// Why a run gives no verdict on the unit: it was stopped by a signal, or the station
// could not do its work (no voltmeter, readings that gave none).
struct RunError {
  const char* type;
  const char* message;
};
constexpr RunError STOPPED = {"aborted", "the run was stopped by a signal before its end"};
constexpr RunError INCOMPLETE = {"incomplete",
                                 "the run could not do its work (no voltmeter, or readings that gave none)"};

const RunError* run_error(const RunRecord& run) {
  if (run.verdict == VERDICT_ABORTED) return &STOPPED;
  if (run.verdict == VERDICT_INCOMPLETE) return &INCOMPLETE;
  return nullptr;
}

tinyxml2::XMLElement* add_case(tinyxml2::XMLElement* suite, const std::string& name, const std::string& classname) {
  tinyxml2::XMLElement* test = suite->InsertNewChildElement("testcase");
  test->SetAttribute("name", xml_text(name).c_str());
  test->SetAttribute("classname", xml_text(classname).c_str());
  test->SetAttribute("time", "0");
  return test;
}

void add_outcome(tinyxml2::XMLElement* test, const char* element, const char* type, const std::string& message,
                 const std::string& text) {
  tinyxml2::XMLElement* outcome = test->InsertNewChildElement(element);
  outcome->SetAttribute("message", xml_text(message).c_str());
  outcome->SetAttribute("type", type);
  outcome->SetText(xml_text(text).c_str());
}

void add_property(tinyxml2::XMLElement* properties, const char* name, const std::string& value) {
  tinyxml2::XMLElement* property = properties->InsertNewChildElement("property");
  property->SetAttribute("name", name);
  property->SetAttribute("value", xml_text(value).c_str());
}

// A line decided with the meter's uncertainty carries its decision and uncertainty as the
// test case's properties, first in it (as pytest writes a case's properties).
void add_decision(tinyxml2::XMLElement* test, const ResultLine& line) {
  if (line.decision.empty()) return;
  tinyxml2::XMLElement* properties = test->InsertNewChildElement("properties");
  add_property(properties, "decision", line.decision);
  add_property(properties, "uncertainty", shortest_number(line.uncertainty));
}

// An indeterminate line passed its limits (or was judged without its readings), but is
// not shown as a plain pass: its test case says why in its output, which CI systems show
// beside the case. It is not made a failure, as the run's verdict does not count it.
void add_indeterminate_note(tinyxml2::XMLElement* test, const ResultLine& line, const std::string& limits) {
  if (line.decision != "indeterminate") return;
  std::string u = shortest_number(line.uncertainty) + " " + line.unit;
  bool near_limit = line.value >= line.low && line.value <= line.high &&
                    (line.value < line.low + line.uncertainty || line.value > line.high - line.uncertainty);
  std::string why = near_limit ? shortest_number(line.value) + " " + line.unit + " is within " + limits +
                                     " by less than the meter's expanded uncertainty (k=2) of " + u
                               : "its readings did not all come (the meter's expanded uncertainty (k=2) " + u + ")";
  test->InsertNewChildElement("system-out")
      ->SetText(xml_text("indeterminate: " + why + "; neither a pass nor a failure of the unit").c_str());
}

// A line of a run that was stopped or could not do its work is an error of the run, not
// a failure of the unit: its lines are no verdict. Its judgement stays in the text, and
// a line with no number is "no reading", not a value outside its limits.
void add_line(tinyxml2::XMLElement* suite, const ResultLine& line, const RunError* error) {
  std::string name = line.occurrence > 1 ? line.name + " #" + std::to_string(line.occurrence) : line.name;
  tinyxml2::XMLElement* test = add_case(suite, name, line.group);
  add_decision(test, line);
  std::string limits = "[" + shortest_number(line.low) + ", " + shortest_number(line.high) + "]";
  std::string judged = std::isnan(line.value)
                           ? "no reading; limits " + limits + " " + line.unit
                           : shortest_number(line.value) + " " + line.unit +
                                 (line.passed ? " within " : " outside ") + limits;
  if (error != nullptr) {
    add_outcome(test, "error", error->type, error->message,
                std::string(error->message) + "; this line " + (line.passed ? "passed: " : "failed: ") + judged);
  } else if (!line.passed) {
    add_outcome(test, "failure", "limit", judged, judged);
  }
  add_indeterminate_note(test, line, limits);
}

// What judged and ran the run, as the suite's properties: before its test cases.
void add_properties(tinyxml2::XMLElement* suite, const RunRecord& run) {
  tinyxml2::XMLElement* properties = suite->InsertNewChildElement("properties");
  const std::pair<const char*, std::string> facts[] = {
      {"limit_set", run.limit_set},     {"limit_set_sha256", run.limit_set_sha256},
      {"plan", run.plan},               {"plan_sha256", run.plan_sha256},
      {"meter_asset", run.meter_asset}, {"meter_asset_model", run.meter_asset_model},
      {"meter_calibrated", run.meter_calibrated}, {"meter_due", run.meter_due},
      {"meter_overdue", run.meter_overdue ? "true" : "false"}, {"decision_rule", run.decision_rule}};
  for (const auto& [name, value] : facts) add_property(properties, name, value);
}

}  // namespace

std::string format_junit(const RunRecord& run) {
  tinyxml2::XMLDocument document;
  document.InsertEndChild(document.NewDeclaration());
  tinyxml2::XMLElement* suites = document.NewElement("testsuites");
  document.InsertEndChild(suites);
  suites->SetAttribute("name", xml_text(run.kind + " " + run.id).c_str());
  const RunError* error = run_error(run);
  int all_failures = 0;
  int all_errors = 0;
  auto add_suite = [&](const std::string& name, int tests, int failures, int errors) {
    tinyxml2::XMLElement* suite = suites->InsertNewChildElement("testsuite");
    suite->SetAttribute("name", xml_text(name).c_str());
    suite->SetAttribute("tests", tests);
    suite->SetAttribute("failures", failures);
    suite->SetAttribute("errors", errors);
    suite->SetAttribute("timestamp", xml_text(run.started).c_str());
    suite->SetAttribute("hostname", xml_text(run.station).c_str());
    add_properties(suite, run);
    all_failures += failures;
    all_errors += errors;
    return suite;
  };
  for (const std::string& group : groups_of(run)) {
    int tests = 0;
    int failures = 0;
    for (const ResultLine& line : run.lines) {
      if (line.group != group) continue;
      ++tests;
      failures += line.passed || error != nullptr ? 0 : 1;
    }
    tinyxml2::XMLElement* suite = add_suite(group, tests, failures, error != nullptr ? tests : 0);
    for (const ResultLine& line : run.lines) {
      if (line.group == group) add_line(suite, line, error);
    }
  }
  int tests = static_cast<int>(run.lines.size());
  // Stopped before its first line: the run itself is the one test, so that the report
  // does not read as an empty pass.
  if (error != nullptr && run.lines.empty()) {
    tests = 1;
    tinyxml2::XMLElement* suite = add_suite(run.kind, 1, 0, 1);
    add_outcome(add_case(suite, "run", run.kind), "error", error->type, error->message,
                std::string(error->message) + ", before its first result line");
  }
  suites->SetAttribute("tests", tests);
  suites->SetAttribute("failures", all_failures);
  if (error != nullptr) suites->SetAttribute("errors", all_errors);
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  return printer.CStr();
}
