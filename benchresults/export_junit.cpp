/*
 * Turns a run record into JUnit XML: a suite for each group, a test case for each result line, and
 * a failure element where the line did not pass. The group list is gathered first, then the lines
 * are scanned once per group while the failures are summed for the root element.
 */
#include <tinyxml2.h>

#include <cstdio>
#include <map>
#include <vector>

#include "benchresults/exports.h"

namespace {

// 17 significant digits let a double be read back exactly; the longest such text, as in
// -1.7976931348623157e+308, is 24 characters and fits.
std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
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

void add_case(tinyxml2::XMLElement* suite, const ResultLine& line) {
  tinyxml2::XMLElement* test = suite->InsertNewChildElement("testcase");
  // A repeat gets its number, so occurrence 2 of "Gain" becomes "Gain #2", while the first keeps
  // the plain name.
  std::string name = line.occurrence > 1 ? line.name + " #" + std::to_string(line.occurrence) : line.name;
  test->SetAttribute("name", name.c_str());
  test->SetAttribute("classname", line.group.c_str());
  test->SetAttribute("time", "0");
  if (line.passed) return;
  tinyxml2::XMLElement* failure = test->InsertNewChildElement("failure");
  std::string message = number(line.value) + " " + line.unit + " outside [" + number(line.low) + ", " +
                        number(line.high) + "]";
  failure->SetAttribute("message", message.c_str());
  failure->SetAttribute("type", "limit");
  failure->SetText(message.c_str());
}

}  // namespace

std::string format_junit(const RunRecord& run) {
  tinyxml2::XMLDocument document;
  document.InsertEndChild(document.NewDeclaration());
  tinyxml2::XMLElement* suites = document.NewElement("testsuites");
  document.InsertEndChild(suites);
  suites->SetAttribute("name", (run.kind + " " + run.id).c_str());
  int all_failures = 0;
  for (const std::string& group : groups_of(run)) {
    tinyxml2::XMLElement* suite = suites->InsertNewChildElement("testsuite");
    int tests = 0;
    int failures = 0;
    for (const ResultLine& line : run.lines) {
      // Lines of one group need not be adjacent; this gathers them into one suite.
      if (line.group != group) continue;
      add_case(suite, line);
      ++tests;
      failures += line.passed ? 0 : 1;
    }
    suite->SetAttribute("name", group.c_str());
    suite->SetAttribute("tests", tests);
    suite->SetAttribute("failures", failures);
    suite->SetAttribute("errors", 0);
    suite->SetAttribute("timestamp", run.started.c_str());
    suite->SetAttribute("hostname", run.station.c_str());
    all_failures += failures;
  }
  // Each line falls in exactly one group, so this equals the sum of the suites' tests.
  suites->SetAttribute("tests", static_cast<int>(run.lines.size()));
  suites->SetAttribute("failures", all_failures);
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  // The text belongs to the printer; the returned string copies it before the printer is
  // destroyed.
  return printer.CStr();
}
