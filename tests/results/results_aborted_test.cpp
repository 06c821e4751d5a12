// Runs stopped by a signal or left incomplete, as benchresults lists, shows and exports
// them: the verdict `aborted` filters, and in JUnit XML each of their lines is an error of
// the run (it was stopped, or could not do its work), not a failure of the unit, whatever
// its own judgement.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/results_session.h"
#include "support/stop_session.h"

using namespace resultstest;

namespace {

const std::string STOPPED = "the run was stopped by a signal before its end";

// The second column (the run id) of each row of `benchresults list`.
std::vector<std::string> listed_ids(const std::string& output) {
  std::vector<std::string> ids;
  std::vector<std::string> rows = lines_of(output);
  for (std::size_t i = 1; i < rows.size(); ++i) ids.push_back(words(rows[i]).at(1));
  return ids;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Each test case of a JUnit report: its name, class, and what it holds ("" when it passed).
struct JunitCase {
  std::string name, classname, outcome, type, message, text;
  bool operator==(const JunitCase&) const = default;
};

void PrintTo(const JunitCase& c, std::ostream* out) {
  *out << "{" << c.name << " | " << c.classname << " | " << c.outcome << " " << c.type << " | " << c.message << " | "
       << c.text << "}";
}

struct JunitReport {
  std::vector<JunitCase> cases;
  int tests = -1, failures = -1, errors = -1;       // of <testsuites>
  int suite_failures = 0, suite_errors = 0;         // added up over the suites
};

JunitReport read_junit(const std::string& path) {
  JunitReport report;
  tinyxml2::XMLDocument document;
  EXPECT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr) return report;
  report.tests = root->IntAttribute("tests", -1);
  report.failures = root->IntAttribute("failures", -1);
  report.errors = root->IntAttribute("errors", 0);
  for (auto* suite = root->FirstChildElement("testsuite"); suite != nullptr; suite = suite->NextSiblingElement()) {
    report.suite_failures += suite->IntAttribute("failures");
    report.suite_errors += suite->IntAttribute("errors");
    for (auto* test = suite->FirstChildElement("testcase"); test != nullptr; test = test->NextSiblingElement()) {
      JunitCase& c = report.cases.emplace_back();
      c.name = test->Attribute("name");
      c.classname = test->Attribute("classname");
      if (const tinyxml2::XMLElement* outcome = test->FirstChildElement(); outcome != nullptr) {
        c.outcome = outcome->Name();
        c.type = outcome->Attribute("type");
        c.message = outcome->Attribute("message");
        c.text = outcome->GetText() != nullptr ? outcome->GetText() : "";
      }
    }
  }
  return report;
}

std::string number(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A line of a stopped run as its test case must read.
JunitCase stopped_case(const nlohmann::json& line) {
  int occurrence = line["occurrence"];
  std::string name = line["name"];
  bool passed = line["passed"];
  std::string judged = number(line["value"]) + " " + std::string(line["unit"]) +
                       (passed ? " within [" : " outside [") + number(line["low"]) + ", " + number(line["high"]) + "]";
  return {occurrence > 1 ? name + " #" + std::to_string(occurrence) : name,
          line["group"],
          "error",
          "aborted",
          STOPPED,
          STOPPED + "; this line " + (passed ? "passed: " : "failed: ") + judged};
}

TEST_F(ResultsRecording, StoppedRunsAreAbortedInListShowAndExports) {
  ASSERT_EQ(diagnostics("", "7\n99\n").status, 0);  // a run that passed, for the filter to leave out

  // A paced basic run with a failing first line, stopped after its first four lines;
  // then a warm-up test stopped in its first wait, before any result line.
  {
    stoptest::Started basic(folder_, stoptest::under_benchsim("--pace --fault offset-dac-gain"), "7\n99\n");
    ASSERT_TRUE(stoptest::stop_when(basic, SIGTERM, [&] {
      std::string feed = basic.feed();
      std::size_t lines = 0;
      for (std::size_t at = feed.find("\"event\":\"line\""); at != std::string::npos; at = feed.find("\"event\":\"line\"", at + 1)) {
        ++lines;
      }
      return lines >= 4;  // the next lines are a sweep of paced readings away
    }));
    ASSERT_EQ(basic.exit_status(), 128 + SIGTERM);
  }
  {
    stoptest::Started warmup(folder_, stoptest::under_benchsim(""), "4,3,30\n99\n");
    ASSERT_TRUE(stoptest::stop_when(warmup, SIGINT, [&] {
      return warmup.output().find("STEP    0 TIME") != std::string::npos;
    }));
    ASSERT_EQ(warmup.exit_status(), 128 + SIGINT);
  }

  testsupport::ProcessResult all = benchresults("list");
  std::vector<std::string> ids = listed_ids(all.output);
  ASSERT_EQ(ids.size(), 3u);
  testsupport::ProcessResult aborted = benchresults("list --verdict aborted");
  EXPECT_EQ(aborted.status, 1);  // what it lists did not pass
  EXPECT_EQ(listed_ids(aborted.output), std::vector<std::string>(ids.begin() + 1, ids.end()));
  std::vector<std::string> rows = lines_of(aborted.output);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_NE(rows[i].find(" aborted "), std::string::npos) << rows[i];
  testsupport::ProcessResult passed = benchresults("list --verdict pass");
  EXPECT_EQ(passed.status, 0);
  EXPECT_EQ(listed_ids(passed.output), std::vector<std::string>{ids[0]});
  EXPECT_NE(benchresults("list --help").output.find("pass, fail, incomplete or aborted"), std::string::npos);

  testsupport::ProcessResult show = benchresults("show " + ids[1]);
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(first_line(show.output), "run " + ids[1] + "  basic 0  aborted");

  // The basic run: four lines, the first failed, each an error of the stopped run.
  testsupport::ProcessResult json = benchresults("export " + ids[1] + " --format json");
  EXPECT_EQ(json.status, 1);
  nlohmann::json record = nlohmann::json::parse(json.output);
  EXPECT_EQ(record["verdict"], "aborted");
  ASSERT_EQ(record["lines"].size(), 4u);
  EXPECT_EQ(record["lines"][0]["passed"], false);
  std::vector<JunitCase> expected;
  for (const nlohmann::json& line : record["lines"]) expected.push_back(stopped_case(line));

  EXPECT_EQ(benchresults("export " + ids[1] + " --format junit -o basic.xml").status, 1);
  JunitReport basic = read_junit((folder_ / "basic.xml").string());
  EXPECT_EQ(basic.cases, expected);
  EXPECT_EQ(basic.tests, 4);
  EXPECT_EQ(basic.failures, 0);
  EXPECT_EQ(basic.errors, 4);
  EXPECT_EQ(basic.suite_failures, 0);
  EXPECT_EQ(basic.suite_errors, 4);

  // The warm-up test stopped before any line: the run itself is the one error.
  EXPECT_EQ(benchresults("export " + ids[2] + " --format junit -o warmup.xml").status, 1);
  JunitReport warmup = read_junit((folder_ / "warmup.xml").string());
  EXPECT_EQ(warmup.cases, (std::vector<JunitCase>{{"run", "warmup", "error", "aborted", STOPPED,
                                                     STOPPED + ", before its first result line"}}));
  EXPECT_EQ(warmup.tests, 1);
  EXPECT_EQ(warmup.failures, 0);
  EXPECT_EQ(warmup.errors, 1);
  EXPECT_EQ(warmup.suite_errors, 1);

  // A run that finished keeps its report as it was: no errors, nothing for the stop.
  EXPECT_EQ(benchresults("export " + ids[0] + " --format junit -o pass.xml").status, 0);
  JunitReport pass = read_junit((folder_ / "pass.xml").string());
  EXPECT_EQ(pass.errors, 0);
  EXPECT_EQ(pass.suite_errors, 0);
  EXPECT_EQ(pass.tests, static_cast<int>(pass.cases.size()));
  for (const JunitCase& c : pass.cases) EXPECT_EQ(c.outcome, "") << c.name;
}

// A run the station could not do (a dead meter: every reading NaN) is incomplete: each
// line an error of the run, not a failure of the unit, and a line with no number says
// "no reading" instead of "nan outside [...]".
TEST_F(ResultsRecording, IncompleteRunsExportTheirLinesAsErrors) {
  const std::string incomplete = "the run could not do its work (no voltmeter, or readings that gave none)";
  ASSERT_EQ(diagnostics("--meter-fault nan", "7\n99\n").status, 0);
  std::vector<std::string> ids = listed_ids(benchresults("list").output);
  ASSERT_EQ(ids.size(), 1u);
  nlohmann::json record = nlohmann::json::parse(benchresults("export " + ids[0] + " --format json").output);
  EXPECT_EQ(record["verdict"], "incomplete");
  std::vector<JunitCase> expected;
  for (const nlohmann::json& line : record["lines"]) {
    int occurrence = line["occurrence"];
    std::string name = line["name"];
    bool passed = line["passed"];
    std::string limits = "[" + number(line["low"]) + ", " + number(line["high"]) + "]";
    std::string judged = line["value"].is_null() ? "no reading; limits " + limits + " " + std::string(line["unit"])
                                                  : number(line["value"]) + " " + std::string(line["unit"]) +
                                                        (passed ? " within " : " outside ") + limits;
    expected.push_back({occurrence > 1 ? name + " #" + std::to_string(occurrence) : name, line["group"], "error",
                        "incomplete", incomplete, incomplete + "; this line " + (passed ? "passed: " : "failed: ") + judged});
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(expected[0].text.find("no reading; limits ["), std::string::npos) << expected[0].text;

  EXPECT_EQ(benchresults("export " + ids[0] + " --format junit -o dead.xml").status, 1);
  JunitReport dead = read_junit((folder_ / "dead.xml").string());
  EXPECT_EQ(dead.cases, expected);
  EXPECT_EQ(dead.failures, 0);
  EXPECT_EQ(dead.errors, static_cast<int>(expected.size()));
  EXPECT_EQ(dead.suite_errors, static_cast<int>(expected.size()));
}

}  // namespace
