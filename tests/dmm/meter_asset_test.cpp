// The meter as an asset, through the programs: the record BENCHSOURCE_METER_ASSET names
// goes with every run into the store and its exports, a run on a meter past its due date
// is marked so, BENCHSOURCE_METER_OVERDUE=refuse starts none, and a record that cannot be
// read, or one that names another meter model than the one in use, is refused before
// anything runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// The temporary stream is closed at the end of the statement, so the whole text is on disk before
// the next line starts a program that reads it. An existing file is emptied first, which lets a
// test write the same name again and again.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs one plan with benchrun under benchsim, keeping standard output and standard error apart so
// that a refusal can be checked as text on the one and nothing on the other. Only the asset path
// and the overdue choice vary between calls; an empty `overdue` is the default choice, which the
// cases below expect to act as mark.
SplitRun benchrun_with(const std::string& asset, const std::string& overdue) {
  return testsupport::run_split(
      {BENCHSIM_PATH, "--", BENCHRUN_PATH, "-b", "0", "--unit", "SN-1", "--plan", "output:3"}, "",
      {{"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_EVENTS", ""}, {"BENCHSOURCE_METER", ""}, {"BENCHSOURCE_LIMITS", ""},
       {"BENCHSOURCE_METER_ASSET", asset}, {"BENCHSOURCE_METER_OVERDUE", overdue}});
}

// `due` goes in without quotes because the record takes a TOML date there, not a text. The
// calibration date is fixed at 2000-01-01, so a `due` earlier than that would be refused as a bad
// record instead of being judged overdue.
std::string record(const char* due) {
  return std::string("asset = \"DMM-0042\"\nmodel = \"default\"\ncalibrated = 2000-01-01\ndue = ") + due + "\n";
}

class MeterAsset : public resultstest::ResultsRecording {};

// Stores four runs, reads them back by position, then follows one marked run through the JSON
// export, the JUnit export and the show text.
TEST_F(MeterAsset, EveryRunRecordsTheMeterAndOneOnAMeterPastItsDueDateIsMarked) {
  write("current.toml", record("2999-12-31"));
  write("overdue.toml", record("2000-06-30"));
  // Marked by default and with mark; refused with refuse; a current meter runs either way.
  struct Case {
    const char* file;
    const char* overdue;
    int status;
    bool marked;
  };
  // The order matters: stored run i is compared with row i, and further down runs[2] stands for a
  // marked run and runs[0] for an unmarked one. A row added in front would shift both.
  const Case cases[] = {{"current.toml", "", 0, false}, {"current.toml", "refuse", 0, false},
                        {"overdue.toml", "", 0, true},  {"overdue.toml", "mark", 0, true}};
  for (const Case& c : cases) {
    SplitRun run = benchrun_with((folder_ / c.file).string(), c.overdue);
    EXPECT_EQ(run.status, c.status) << c.file << " " << c.overdue << run.error;
  }
  std::vector<RunRecord> runs = resultstest::stored_runs();
  // Stops the test here on a wrong count, since the loop and the fixed indices below would
  // otherwise read past the end.
  ASSERT_EQ(runs.size(), std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].meter_asset, "DMM-0042");
    EXPECT_EQ(runs[i].meter_asset_model, "default");
    EXPECT_EQ(runs[i].meter_calibrated, "2000-01-01");
    // `marked` also tells which file the row used: the marked rows are the ones with overdue.toml,
    // so true means 2000-06-30 and false 2999-12-31.
    EXPECT_EQ(runs[i].meter_due, cases[i].marked ? "2000-06-30" : "2999-12-31");
    EXPECT_EQ(runs[i].meter_overdue, cases[i].marked) << i;
  }
  nlohmann::json exported = nlohmann::json::parse(resultstest::benchresults("export " + runs[2].id + " --format json").output);
  // The whole object is compared, so a key added to or dropped from the export fails here too.
  // `overdue` is a JSON boolean, while the JUnit property below carries it as the text "true".
  EXPECT_EQ(exported["meter_asset"], nlohmann::json({{"id", "DMM-0042"},
                                                     {"model", "default"},
                                                     {"calibrated", "2000-01-01"},
                                                     {"due", "2000-06-30"},
                                                     {"overdue", true}}));
  std::string junit = resultstest::benchresults("export " + runs[2].id + " --format junit").output;
  EXPECT_NE(junit.find("<property name=\"meter_overdue\" value=\"true\"/>"), std::string::npos);
  EXPECT_NE(resultstest::benchresults("show " + runs[2].id)
                .output.find("meter asset DMM-0042  model default  calibrated 2000-01-01  due 2000-06-30  OVERDUE\n"),
            std::string::npos);
  EXPECT_EQ(resultstest::benchresults("show " + runs[0].id).output.find("OVERDUE"), std::string::npos);

  // Refused: nothing runs, nothing is recorded.
  SplitRun refused = benchrun_with((folder_ / "overdue.toml").string(), "refuse");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.error, "benchsource: benchrun: meter asset DMM-0042 (" + (folder_ / "overdue.toml").string() +
                               "): its calibration was due on 2000-06-30, and BENCHSOURCE_METER_OVERDUE=refuse; "
                               "nothing was run\n");
  // Still the four runs from the table: the refused one left no record.
  EXPECT_EQ(resultstest::stored_runs().size(), std::size(cases));
}

TEST_F(MeterAsset, ARecordThatCannotBeReadIsRefusedBeforeAnythingRuns) {
  // Each record breaks one rule, paired with how its message begins. The quoted calibration date
  // is a text, not a date, and the last record's text value is never closed, so just the line
  // number in front of the parser's own words is compared.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"model = \"default\"\ncalibrated = 2026-01-01\ndue = 2027-01-01\n", "asset is not given as a text"},
      {"asset = \"A\"\nmodel = \"nosuch\"\ncalibrated = 2026-01-01\ndue = 2027-01-01\n",
       "model \"nosuch\" is not a meter model this program knows"},
      {"asset = \"A\"\nmodel = \"scpi\"\ncalibrated = \"2026-01-01\"\ndue = 2027-01-01\n",
       "calibrated is not given as a date (YYYY-MM-DD)"},
      {"asset = \"A\"\nmodel = \"scpi\"\ncalibrated = 2026-01-01\ndue = 2025-01-01\n",
       "due 2025-01-01 is before calibrated 2026-01-01"},
      {"asset = \"A\"\nmodel = \"scpi\"\ncalibrated = 2026-01-01\ndue = 2027-01-01\nserial = 1\n",
       "unknown key 'serial' (a record has asset, model, calibrated and due)"},
      {"asset = \"A\n", "line 1: "},
  };
  for (const auto& [text, message] : cases) {
    write("bad.toml", text);
    std::string path = (folder_ / "bad.toml").string();
    SplitRun run = benchrun_with(path, "");
    EXPECT_EQ(run.status, 2) << text;
    EXPECT_EQ(run.output, "") << text;
    // rfind with position 0 matches at the very start or not at all, so this is a "starts with"
    // check that leaves the end of the message open.
    EXPECT_EQ(run.error.rfind("benchsource: benchrun: meter asset " + path + ": " + message, 0), 0u)
        << text << "\n" << run.error;
    // The same record through benchtool, which is given menu input but must print nothing on
    // standard output. It ends with status 3 where benchrun gives 2, and its message lacks the
    // "benchrun: " part.
    SplitRun tool = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n",
                                           {{"BENCHSOURCE_METER_ASSET", path}, {"BENCHSOURCE_RESULTS", ""}});
    EXPECT_EQ(tool.status, 3) << text;
    EXPECT_EQ(tool.output, "") << text;
    EXPECT_EQ(tool.error.rfind("benchsource: meter asset " + path + ": " + message, 0), 0u) << text << "\n" << tool.error;
    EXPECT_FALSE(fs::exists("data")) << text;
  }
  // A sound record with a far due date leaves the overdue setting as the one reason to refuse. The
  // meter is not overdue, so this also shows that the setting is checked whatever the due date.
  write("good.toml", record("2999-12-31"));
  SplitRun wrong_choice = benchrun_with((folder_ / "good.toml").string(), "ask");
  EXPECT_EQ(wrong_choice.status, 2);
  EXPECT_EQ(wrong_choice.error, "benchsource: benchrun: BENCHSOURCE_METER_OVERDUE is mark or refuse, not 'ask'; "
                                "nothing was run\n");
  EXPECT_FALSE(fs::exists("data"));
}

// The lines' uncertainty is the model in use's: a record of another model is refused by
// both programs, naming both.
TEST_F(MeterAsset, ARecordOfAnotherModelThanTheOneInUseIsRefused) {
  // In the third row the setting names no known model and the meter in use is the default one, so
  // the message must name "default" and not the setting's text.
  const struct {
    const char* setting;  // BENCHSOURCE_METER_MODEL
    const char* record;
    const char* in_use;
  } cases[] = {{"", "scpi", "default"}, {"scpi", "default", "scpi"}, {"nosuch", "scpi", "default"}};
  for (const auto& c : cases) {
    // The dates are in order and the due date is far off, so the model is the one thing that can
    // be refused.
    write("other.toml", std::string("asset = \"DMM-7\"\nmodel = \"") + c.record +
                            "\"\ncalibrated = 2026-01-01\ndue = 2999-01-01\n");
    std::string path = (folder_ / "other.toml").string();
    // Shared by both programs, whose messages differ just in what stands in front of it.
    std::string why = "meter asset DMM-7 (" + path + "): its model is " + c.record + ", but the meter in use is " +
                      c.in_use + " (BENCHSOURCE_METER_MODEL); nothing was run\n";
    const std::map<std::string, std::string> env = {{"BENCHSOURCE_METER_ASSET", path},
                                                    {"BENCHSOURCE_METER_MODEL", c.setting},
                                                    {"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_LIMITS", ""}};
    SplitRun run = testsupport::run_split(
        {BENCHSIM_PATH, "--", BENCHRUN_PATH, "-b", "0", "--unit", "SN-1", "--plan", "output:3"}, "", env);
    EXPECT_EQ(run.status, 2) << c.setting;
    EXPECT_EQ(run.output, "") << c.setting;
    EXPECT_EQ(run.error, "benchsource: benchrun: " + why) << c.setting;
    SplitRun tool = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, "7\n99\n", env);
    EXPECT_EQ(tool.status, 3) << c.setting;
    EXPECT_EQ(tool.output, "") << c.setting;
    EXPECT_EQ(tool.error, "benchsource: " + why) << c.setting;
    EXPECT_FALSE(fs::exists("data")) << c.setting;
  }
}

}  // namespace
