// Decisions with the meter's uncertainty, through the programs: the output voltage tests'
// accuracy and linearity lines carry the expanded uncertainty (k=2) of the meter model's
// accuracy on their set-up, and are decided by BENCHSOURCE_DECISION_RULE: simple (within
// the limits passes) or guarded (within the uncertainty of a limit is indeterminate).
// The console shows the same P or F either way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/results_session.h"
#include "support/stderr_run.h"

namespace fs = std::filesystem;
using resultstest::lines_of;
using testsupport::SplitRun;

namespace {

// The default meter's accuracy on the 10 V range at 2 power-line cycles: 8.5 ppm of the
// reading and 0.5 ppm of the range, as a rectangular half-width, times k = 2. The 10 V
// single-ended range sweeps to 10 V.
const double ACCURACY_U = 2.0 / std::sqrt(3.0) * (8.5e-6 * 10.0 + 0.5e-6 * 10.0);
const double LINEARITY_U = 2.0 / std::sqrt(3.0) * (0.5e-6 * 10.0);

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// benchtool -b 0 under benchsim in `folder`: the 10 V single-ended output test.
SplitRun output_test_in(const fs::path& folder, const std::string& rule, const std::string& limits) {
  fs::create_directories(folder);
  fs::path home = fs::current_path();
  fs::current_path(folder);
  SplitRun run = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n8,1\n99\n",
                                        {{"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_EVENTS", ""},
                                         {"BENCHSOURCE_METER", ""}, {"BENCHSOURCE_DECISION_RULE", rule},
                                         {"BENCHSOURCE_LIMITS", limits}});
  fs::current_path(home);
  return run;
}

class Decisions : public resultstest::ResultsRecording {};

TEST_F(Decisions, TheOutputLinesCarryTheMetersUncertaintyAndTheRuleDecidesThem) {
  SplitRun plain = output_test_in("plain", "", "");
  ASSERT_EQ(plain.status, 0) << plain.error;
  std::vector<RunRecord> runs = resultstest::stored_runs("plain/data/results.sqlite");
  ASSERT_EQ(runs.size(), 2u);
  for (const ResultLine& line : runs[0].lines) EXPECT_EQ(line.decision, "") << line.name;  // the basic run's
  const std::vector<ResultLine>& output = runs[1].lines;
  ASSERT_EQ(output.size(), 4u);
  EXPECT_EQ(runs[1].decision_rule, "simple");
  for (const ResultLine& line : output) {
    EXPECT_EQ(line.decision, "pass") << line.name;
    EXPECT_NEAR(line.uncertainty, line.name == "10V SE Accuracy" ? ACCURACY_U : LINEARITY_U, 1e-15) << line.name;
  }

  // The largest accuracy within half its uncertainty of a tightened upper limit, and the
  // smallest residual below a raised lower one.
  double largest = output[0].value;
  double smallest_residual = output[3].value;
  write("near.toml", "name = \"near\"\n"
                     "[[limit]]\ngroup = \"output\"\nname = \"10V SE Accuracy\"\nordinal = 1\nhigh = " +
                         shortest(largest + ACCURACY_U / 2) +
                         "\n[[limit]]\ngroup = \"output\"\nname = \"10V SE Linearity\"\nordinal = 2\nlow = " +
                         shortest(smallest_residual + 1e-9) + "\n");
  const std::string near = (folder_ / "near.toml").string();
  SplitRun guarded = output_test_in("guarded", "guarded", near);
  SplitRun simple = output_test_in("simple", "simple", near);
  ASSERT_EQ(guarded.status, 0) << guarded.error;
  EXPECT_EQ(simple.output, guarded.output);  // the console is the same whatever the rule

  // On the console: the first line passes within its new limit, the last fails.
  std::vector<std::string> shown = lines_of(guarded.output);
  std::vector<std::string> before = lines_of(plain.output);
  ASSERT_EQ(shown.size(), before.size());
  int changed = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == before[i]) continue;
    ++changed;
    EXPECT_TRUE(shown[i].rfind("10V SE ", 0) == 0) << shown[i];
  }
  EXPECT_EQ(changed, 2);
  std::vector<std::string> stored_decisions;
  for (const char* folder : {"guarded", "simple"}) {
    std::vector<RunRecord> decided = resultstest::stored_runs(std::string(folder) + "/data/results.sqlite");
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[1].decision_rule, folder);
    for (const ResultLine& line : decided[1].lines) stored_decisions.push_back(line.decision);
    EXPECT_TRUE(decided[1].lines[0].passed);
    EXPECT_FALSE(decided[1].lines[3].passed);
  }
  EXPECT_EQ(stored_decisions, (std::vector<std::string>{"indeterminate", "pass", "pass", "fail",  // guarded
                                                        "pass", "pass", "pass", "fail"}));           // simple

  // The JSON export and the feed's lines say it too.
  fs::current_path("guarded");
  std::vector<RunRecord> decided = resultstest::stored_runs();
  nlohmann::json record =
      nlohmann::json::parse(resultstest::benchresults("export " + decided[1].id + " --format json").output);
  fs::current_path(folder_);
  EXPECT_EQ(record["decision_rule"], "guarded");
  EXPECT_EQ(record["lines"][0]["decision"], "indeterminate");
  EXPECT_EQ(record["lines"][0]["uncertainty"].get<double>(), decided[1].lines[0].uncertainty);
  EXPECT_FALSE(nlohmann::json::parse(resultstest::benchresults("--store guarded/data/results.sqlite export " +
                                                               decided[0].id + " --format json")
                                         .output)["lines"][0]
                   .contains("decision"));
}

// The decision a line must get, computed from the default meter's accuracy table on the
// output tests' set-up (10 V range, 2 power-line cycles: 8.5 ppm of the reading, 0.5 ppm
// of the range) as a rectangular half-width a, U = 2 a / sqrt 3; an accuracy line's
// reading is the sweep's largest |input|. A line judged without its readings is neither
// a pass nor a fail.
struct Expected {
  double uncertainty;
  std::string decision;
};

Expected expected_for(const RunRecord& run, const ResultLine& line, bool measured) {
  const RecordedSweep& sweep = run.sweeps.at(static_cast<std::size_t>(line.sweep));
  double largest = 0.0;
  for (std::size_t row = 0; row < sweep.rows(); ++row) largest = std::fmax(largest, std::fabs(sweep.at(row, 0)));
  bool accuracy = line.name.find(" Accuracy") != std::string::npos;
  double a = (accuracy ? 8.5e-6 * largest : 0.0) + 0.5e-6 * 10.0;
  double u = 2.0 * a / std::sqrt(3.0);
  bool within = line.value >= line.low && line.value <= line.high;
  bool near_limit = line.value < line.low + u || line.value > line.high - u;
  std::string decision = !measured ? "indeterminate"
                         : !within ? "fail"
                         : run.decision_rule == "guarded" && near_limit ? "indeterminate"
                                                                         : "pass";
  return {u, decision};
}

// What a line's JUnit test case says beside it: an indeterminate line says why.
std::string junit_note(const ResultLine& line, bool measured) {
  if (line.decision != "indeterminate") return "";
  std::string u = shortest(line.uncertainty) + " v";
  std::string why = measured ? shortest(line.value) + " v is within [" + shortest(line.low) + ", " +
                                   shortest(line.high) + "] by less than the meter's expanded uncertainty (k=2) of " + u
                             : "its readings did not all come (the meter's expanded uncertainty (k=2) " + u + ")";
  return "indeterminate: " + why + "; neither a pass nor a failure of the unit";
}

// Each test case's system-out of the run's JUnit export, in order.
std::vector<std::string> junit_notes(const std::string& run_id) {
  tinyxml2::XMLDocument report;
  std::string xml = resultstest::benchresults("export " + run_id + " --format junit").output;
  EXPECT_EQ(report.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  std::vector<std::string> notes;
  if (report.RootElement() == nullptr) return notes;
  for (auto* suite = report.RootElement()->FirstChildElement("testsuite"); suite != nullptr;
       suite = suite->NextSiblingElement("testsuite")) {
    for (auto* test = suite->FirstChildElement("testcase"); test != nullptr; test = test->NextSiblingElement("testcase")) {
      const tinyxml2::XMLElement* note = test->FirstChildElement("system-out");
      notes.push_back(note != nullptr && note->GetText() != nullptr ? note->GetText() : "");
    }
  }
  return notes;
}

// The 10 V single-ended test through the real path: a healthy board, one whose gain sits
// inside its accuracy limit by less than the meter's uncertainty, and meters that give no
// readings (no answer; NaN). The console is the same under either rule.
TEST_F(Decisions, EachLineIsDecidedAsTheMetersSpecificationSays) {
  struct Case {
    const char* folder;
    const char* sim_options;
    const char* rule;
    bool measured;
    const char* verdict;
    std::vector<std::string> decisions;  // accuracy largest, smallest; linearity largest, smallest
  };
  const std::vector<std::string> undecided(4, "indeterminate");
  const std::vector<Case> cases = {
      {"healthy", "", "guarded", true, "pass", {"pass", "pass", "pass", "pass"}},
      {"at-limit-guarded", "--fault gain-at-limit", "guarded", true, "pass",
       {"indeterminate", "indeterminate", "pass", "pass"}},
      {"at-limit-simple", "--fault gain-at-limit", "simple", true, "pass", {"pass", "pass", "pass", "pass"}},
      {"no-answer", "--meter-fault timeout", "guarded", false, "incomplete", undecided},
      {"no-answer-simple", "--meter-fault timeout", "simple", false, "incomplete", undecided},
      {"nan", "--meter-fault nan", "guarded", false, "incomplete", undecided},
  };
  std::map<std::string, std::string> consoles;
  for (const Case& c : cases) {
    fs::create_directories(c.folder);
    fs::current_path(c.folder);
    std::vector<std::string> argv = {BENCHSIM_PATH};
    for (const std::string& word : resultstest::words(c.sim_options)) argv.push_back(word);
    for (const char* word : {"--", BENCHTOOL_PATH, "-b", "0"}) argv.push_back(word);
    SplitRun run = testsupport::run_split(argv, "8,1\n99\n",
                                          {{"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_EVENTS", ""},
                                           {"BENCHSOURCE_METER", ""}, {"BENCHSOURCE_METER_MODEL", ""},
                                           {"BENCHSOURCE_DECISION_RULE", c.rule}, {"BENCHSOURCE_LIMITS", ""}});
    std::vector<RunRecord> runs = resultstest::stored_runs();
    std::vector<std::string> notes = runs.empty() ? std::vector<std::string>{} : junit_notes(runs[0].id);
    fs::current_path(folder_);
    EXPECT_EQ(run.status, 0) << c.folder << run.error;
    consoles[c.folder] = run.output;
    ASSERT_EQ(runs.size(), 1u) << c.folder;
    EXPECT_EQ(runs[0].verdict, c.verdict) << c.folder;
    EXPECT_EQ(runs[0].failed_readings > 0, !c.measured) << c.folder;
    EXPECT_EQ(runs[0].decision_rule, c.rule) << c.folder;
    std::vector<std::string> decisions;
    std::vector<std::string> expected_notes;
    for (const ResultLine& line : runs[0].lines) {
      Expected expected = expected_for(runs[0], line, c.measured);
      EXPECT_NEAR(line.uncertainty, expected.uncertainty, 1e-15) << c.folder << " " << line.name;
      EXPECT_EQ(line.decision, expected.decision) << c.folder << " " << line.name << " " << line.value;
      decisions.push_back(line.decision);
      expected_notes.push_back(junit_note(line, c.measured));
    }
    EXPECT_EQ(decisions, c.decisions) << c.folder;
    EXPECT_EQ(notes, expected_notes) << c.folder;
  }
  EXPECT_EQ(consoles["at-limit-guarded"], consoles["at-limit-simple"]);
  EXPECT_EQ(consoles["no-answer"], consoles["no-answer-simple"]);
}

TEST_F(Decisions, AnUnknownRuleIsRefusedBeforeAnythingRuns) {
  SplitRun run = output_test_in(".", "strict", "");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "benchsource: BENCHSOURCE_DECISION_RULE is simple or guarded, not 'strict'; nothing was run\n");
  EXPECT_FALSE(fs::exists("data"));
}

}  // namespace
