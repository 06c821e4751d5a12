// Test plans as data: benchrun --plan FILE runs a plan file's steps as the same items
// given on the command line run, with the plan's limit set, stops at the first failing
// group when the plan says so, and records the plan's name and hash with every run; a
// plan that cannot run is refused naming its step, before anything runs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/results_session.h"
#include "support/stderr_run.h"

namespace fs = std::filesystem;
using testsupport::SplitRun;

namespace {

// An empty value unsets the variable. Without BENCHSOURCE_LIMITS from the shell, a run whose plan
// names no limit set is judged by the built-in one, as the first test expects.
const std::map<std::string, std::string> SETTINGS = {
    {"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_EVENTS", ""},    {"BENCHSOURCE_METER", ""},
    {"BENCHSOURCE_LIMITS", ""},  {"BENCHSOURCE_STATION", "st"}, {"BENCHSOURCE_OPERATOR", "ada"}};

// The temporary stream closes at the end of the statement, so the text is on disk before a program
// is started to read it. Binary mode keeps the line feeds as written.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// benchsim -- benchrun -b 0 --unit SN-1 --plan PLAN, in `folder`.
SplitRun benchrun_in(const fs::path& folder, const std::string& plan) {
  fs::create_directories(folder);
  fs::path home = fs::current_path();
  // The child inherits the current folder and makes its data folder there, which keeps the stores
  // of two calls apart. The old folder must be restored, as the tests go on using relative paths;
  // a relative `plan` would be looked up in `folder`, so callers pass full paths.
  fs::current_path(folder);
  SplitRun run = testsupport::run_split(
      {BENCHSIM_PATH, "--", BENCHRUN_PATH, "-b", "0", "--unit", "SN-1", "--plan", plan}, "", SETTINGS);
  fs::current_path(home);
  return run;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits a byte, the high half first: 0x3f gives "3f", and the 32 bytes of SHA-256 give 64
  // digits. The comma makes both appends one statement, so both belong to the loop.
  for (unsigned int i = 0; i < size; ++i) hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
  return hex;
}

// The same steps as basic,output:0,warmup:1:0. In TOML a key after a table heading belongs to that
// table, so the plan's own keys, such as name and limits, must be put in front of this text.
const char* const STEPS =
    "[[step]]\ntest = \"basic\"\n"
    "[[step]]\ntest = \"output\"\nrange = 0\n"
    "[[step]]\ntest = \"warmup\"\ncycles = 1\nseconds = 0\n";

class PlanFiles : public resultstest::ResultsRecording {};

TEST_F(PlanFiles, APlanFileRunsItsStepsAsTheItemsDoAndEveryRunNamesIt) {
  write("final.toml", std::string("name = \"final test\"\n") + STEPS);
  SplitRun items = benchrun_in("items", "basic,output:0,warmup:1:0");
  SplitRun planned = benchrun_in("planned", (folder_ / "final.toml").string());
  ASSERT_EQ(items.status, 0) << items.error;
  EXPECT_EQ(planned.status, 0) << planned.error;
  // The whole console text must match, so running from a file may not add as much as a line naming
  // the plan.
  EXPECT_EQ(planned.output, items.output);
  EXPECT_EQ(planned.error, items.error);

  std::vector<RunRecord> by_items = resultstest::stored_runs("items/data/results.sqlite");
  std::vector<RunRecord> by_plan = resultstest::stored_runs("planned/data/results.sqlite");
  // Must hold before by_plan[0] is read for the hash below.
  ASSERT_EQ(by_plan.size(), 3u);
  ASSERT_EQ(by_items.size(), 3u);
  // The canonical form as documented: the stop, the limit set's hash, the steps as items.
  std::string hash = sha256_hex("stop_at_first_failing_group\t0\nlimit_set\t" + by_plan[0].limit_set_sha256 +
                                "\nstep\tbasic\nstep\toutput:0\nstep\twarmup:1:0\n");
  for (std::size_t i = 0; i < by_plan.size(); ++i) {
    EXPECT_EQ(by_plan[i].kind, by_items[i].kind);
    EXPECT_EQ(by_plan[i].verdict, by_items[i].verdict);
    EXPECT_EQ(by_plan[i].plan, "final test");
    EXPECT_EQ(by_plan[i].plan_sha256, hash);
    EXPECT_EQ(by_plan[i].limit_set, "built-in");
    EXPECT_EQ(by_plan[i].limit_set_sha256, by_items[i].limit_set_sha256);
    // Runs given as items leave both plan fields empty, which is how the store tells them from a
    // plan file's runs.
    EXPECT_EQ(by_items[i].plan, "");
    EXPECT_EQ(by_items[i].plan_sha256, "");
  }
}

TEST_F(PlanFiles, ThePlansLimitSetJudgesAndItsFirstFailingGroupEndsThePlan) {
  fs::create_directories("sets");
  // The simulated board's gain lies between 3000 and 3300, so this set fails it and the loose one
  // passes it. The set gives just the high limit; the low one of 2.965e+03 in the printed row does
  // not come from it.
  write("sets/tight.toml",
        "name = \"tight\"\n[[limit]]\ngroup = \"offset DAC\"\nname = \"Offset DAC POS Gain\"\nhigh = 3000.0\n");
  write("sets/loose.toml",
        "name = \"loose\"\n[[limit]]\ngroup = \"offset DAC\"\nname = \"Offset DAC POS Gain\"\nhigh = 3300.0\n");
  const std::string head = "name = \"stop early\"\nstop_at_first_failing_group = true\n";
  // The set is named without a folder while benchrun runs in another one, so the name is resolved
  // beside the plan file.
  write("sets/stop.toml", head + "limits = \"tight.toml\"\n" + STEPS);
  write("sets/loose-stop.toml", head + "limits = \"loose.toml\"\n" + STEPS);

  SplitRun run = benchrun_in("run", (folder_ / "sets/stop.toml").string());
  // Stopping at a failing group counts as a failure, status 1, although two steps were not made; a
  // plan cut short by a missing meter exits with 3.
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_NE(run.output.find("OFFSET DAC TESTS"), std::string::npos);
  EXPECT_EQ(run.output.find("COMPOUND DAC TESTS"), std::string::npos);  // the later groups are not run
  EXPECT_EQ(run.output.find("OUTPUT VOLTAGE TESTS"), std::string::npos);  // nor the later steps
  EXPECT_NE(run.output.find("Offset DAC POS Gain          "), std::string::npos);
  EXPECT_NE(run.output.find("[+2.965e+03,+3.000e+03] F lsb/v"), std::string::npos);
  EXPECT_NE(run.output.find("BASIC TESTING HAS FAILED, BOARD MAY NEED REPAIR\n"), std::string::npos);
  EXPECT_NE(run.output.find("\nbenchrun: unit SN-1: FAIL (1 of 3 runs, 1 failed; stopped at the first failing group)\n"),
            std::string::npos)
      << run.output;

  std::vector<RunRecord> runs = resultstest::stored_runs("run/data/results.sqlite");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "fail");
  EXPECT_EQ(runs[0].limit_set, "tight");
  for (const ResultLine& line : runs[0].lines) EXPECT_EQ(line.group, "offset DAC") << line.name;

  // The same plan with another limit set is another plan: its hash holds the set's.
  SplitRun loose = benchrun_in("loose", (folder_ / "sets/loose-stop.toml").string());
  // The stop is set in this plan as well, but with no failing group it has no effect and all three
  // steps run.
  EXPECT_EQ(loose.status, 0) << loose.error;
  std::vector<RunRecord> passed = resultstest::stored_runs("loose/data/results.sqlite");
  ASSERT_EQ(passed.size(), 3u);
  EXPECT_EQ(passed[0].plan, runs[0].plan);
  EXPECT_NE(passed[0].plan_sha256, runs[0].plan_sha256);
  EXPECT_NE(passed[0].limit_set_sha256, runs[0].limit_set_sha256);
}

TEST_F(PlanFiles, APlanThatCannotRunIsRefusedNamingItsStepAndRunsNothing) {
  const std::string name = "name = \"p\"\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[[step]]\ntest = \"basic\"\n", "the plan has no name (name = \"...\")"},
      {name, "the plan has no [[step]]"},
      {name + "[[step]]\ntest = \"calibration\"\n", "step 1: test is one of \"basic\", \"output\" and \"warmup\""},
      {name + "[[step]]\ntest = \"basic\"\n[[step]]\ntest = \"output\"\n", "step 2: it needs range as a whole number"},
      {name + "[[step]]\ntest = \"output\"\nrange = 11\n",
       "step 1: output takes one range, output:RANGE with RANGE from 0 (the offset voltage) to 10 (every range)"},
      {name + "[[step]]\ntest = \"warmup\"\ncycles = 0\nseconds = 1\n",
       "step 1: warmup takes warmup:CYCLES:SECONDS with CYCLES from 1 to 9999 and SECONDS from 0 to 86400"},
      {name + "[[step]]\ntest = \"basic\"\nrange = 1\n", "step 1: unknown key 'range'"},
      {name + "stop_at_first_failing_group = 1\n[[step]]\ntest = \"basic\"\n",
       "stop_at_first_failing_group is not true or false"},
      {name + "steps = 1\n", "unknown key 'steps'"},
      {name + "limits = \"nowhere.toml\"\n[[step]]\ntest = \"basic\"\n", ""},  // the set's own message
      {name + "[[step]\n", "line 2: "},
  };
  for (const auto& [text, message] : cases) {
    write("bad.toml", text);
    std::string path = (folder_ / "bad.toml").string();
    // "." keeps benchrun in the fixture's folder, where the check for a data folder at the end of
    // the loop looks.
    SplitRun run = benchrun_in(".", path);
    EXPECT_EQ(run.status, 2) << text;
    EXPECT_EQ(run.output, "") << text;
    std::string said = message.empty() ? "benchsource: benchrun: limit set " + (folder_ / "nowhere.toml").string() +
                                             ": cannot be read; nothing was run\n"
                                       : "benchsource: benchrun: plan " + path + ": " + message;
    EXPECT_EQ(run.error.rfind(said, 0), 0u) << text << "\n" << run.error;
    EXPECT_FALSE(fs::exists("data")) << text;
  }
}

}  // namespace
