// Runs kept as JSON run files (the Windows build's record) and taken into a store by
// `benchresults import`: the runs of a real session come back whole, each once however
// often imported; a file that is not a whole run is refused by name with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results/store/run_file.h"
#include "support/results_session.h"
#include "support/stderr_run.h"

namespace fs = std::filesystem;
using namespace resultstest;

namespace {

constexpr int EXIT_ERROR = 2;

testsupport::SplitRun import(const std::string& store, const std::string& path) {
  return testsupport::run_split({BENCHRESULTS_PATH, "--store", store, "import", path}, "", {});
}

std::string show(const std::string& store, const std::string& id) {
  testsupport::SplitRun shown = testsupport::run_split({BENCHRESULTS_PATH, "--store", store, "show", id}, "", {});
  EXPECT_EQ(shown.error, "");
  return shown.output;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Recorded runs of a session: basic, an output voltage sweep and a calibration, with a
// unit serial holding a byte that is not UTF-8 and a control character.
std::vector<RunRecord> session_runs(const std::string& sim_options) {
  testsupport::ProcessResult session =
      diagnostics(sim_options, "7\n8,0\n26,0\n99\n", {{"BENCHSOURCE_UNIT", "SN-\xff\x01"}});
  EXPECT_EQ(session.status, 0) << session.output;
  return stored_runs();
}

class RunFiles : public ResultsRecording {};

TEST_F(RunFiles, ASessionsRunsComeBackWholeAndEachOnce) {
  // A healthy board, and a dead meter whose readings are NaN and whose runs are incomplete.
  for (const char* sim_options : {"", "--meter-fault inf"}) {
    SCOPED_TRACE(sim_options);
    fs::remove_all("data");
    std::vector<RunRecord> runs = session_runs(sim_options);
    ASSERT_EQ(runs.size(), 3u);
    for (const RunRecord& run : runs) {
      std::string path;
      std::string error;
      ASSERT_TRUE(write_run_file("runs", run, &path, &error)) << error;
      EXPECT_EQ(path, (fs::path("runs") / (run.id + ".json")).string());
    }
    EXPECT_FALSE(fs::exists(fs::path("runs") / (runs[0].id + ".json.partial")));
    fs::remove("copy.sqlite");
    for (int pass = 0; pass < 2; ++pass) {  // a second import finds every run there already
      testsupport::SplitRun imported = import("copy.sqlite", "runs");
      EXPECT_EQ(imported.status, 0) << imported.error;
      EXPECT_EQ(imported.output, "imported 3 runs from runs\n");
    }
    std::vector<RunRecord> copied = stored_runs("copy.sqlite");
    ASSERT_EQ(copied.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(copied[i].failed_readings, runs[i].failed_readings);
      EXPECT_EQ(show("copy.sqlite", runs[i].id), show(DEFAULT_RESULTS_PATH, runs[i].id));
    }
    // One file by itself; and export's JSON of a run, which has no count of failed readings.
    fs::remove("one.sqlite");
    testsupport::SplitRun one = import("one.sqlite", (fs::path("runs") / (runs[1].id + ".json")).string());
    EXPECT_EQ(one.output, "imported 1 run from runs/" + runs[1].id + ".json\n") << one.error;
    fs::remove_all("runs");
    if (runs[0].failed_readings != 0) continue;
    fs::remove("one.sqlite");
    testsupport::SplitRun exported = testsupport::run_split(
        {BENCHRESULTS_PATH, "--store", DEFAULT_RESULTS_PATH, "export", runs[0].id, "--format", "json", "-o", "run.json"},
        "", {});
    ASSERT_EQ(exported.status, 0) << exported.error;
    EXPECT_EQ(import("one.sqlite", "run.json").output, "imported 1 run from run.json\n");
    EXPECT_EQ(show("one.sqlite", runs[0].id), show(DEFAULT_RESULTS_PATH, runs[0].id));
  }
}

// A run file with one change made to it, and what the refusal says of it.
struct Damage {
  const char* what;
  void (*change)(nlohmann::json& run, std::string& text);
  const char* reason;
};

const Damage DAMAGES[] = {
    {"cut short", [](nlohmann::json&, std::string& text) { text.resize(text.size() / 2); }, "not JSON, or cut short"},
    {"not an object", [](nlohmann::json&, std::string& text) { text = "{}[]"; }, "not JSON, or cut short"},
    {"empty object", [](nlohmann::json& run, std::string&) { run = nlohmann::json::object(); }, "id: missing"},
    {"id a number", [](nlohmann::json& run, std::string&) { run["id"] = 5; }, "id: not a text"},
    {"id not a run id", [](nlohmann::json& run, std::string&) { run["id"] = "../../x"; }, "id: not a run id"},
    {"unknown verdict", [](nlohmann::json& run, std::string&) { run["verdict"] = "maybe"; },
     "verdict: not a known value"},
    {"firmware field missing", [](nlohmann::json& run, std::string&) { run["firmware"].erase("target"); },
     "firmware.target: missing"},
    {"a value that is text", [](nlohmann::json& run, std::string&) { run["lines"][3]["value"] = "abc"; },
     "lines[3].value: not a number"},
    {"a line's flag a number", [](nlohmann::json& run, std::string&) { run["lines"][0]["passed"] = 1; },
     "lines[0].passed: not true or false"},
    {"a point short of a column", [](nlohmann::json& run, std::string&) { run["sweeps"][0]["points"][2].erase(0); },
     "sweeps[0].points[2]: not one number per column"},
    {"a position past an int", [](nlohmann::json& run, std::string&) { run["lines"][0]["position"] = 1LL << 40; },
     "lines[0].position: out of range"},
    {"negative failed readings", [](nlohmann::json& run, std::string&) { run["failed_readings"] = -1; },
     "failed_readings: out of range"},
};

TEST_F(RunFiles, AFileThatIsNotAWholeRunIsRefusedByNameWithNothingImported) {
  std::vector<RunRecord> runs = session_runs("");
  ASSERT_EQ(runs.size(), 3u);
  fs::create_directories("runs");
  std::string good_path;
  std::string error;
  ASSERT_TRUE(write_run_file("runs", runs[0], &good_path, &error)) << error;
  std::string text = run_file_text(runs[0]);
  for (const Damage& damage : DAMAGES) {
    SCOPED_TRACE(damage.what);
    nlohmann::json run = nlohmann::json::parse(text);
    std::string damaged = text;
    damage.change(run, damaged);
    if (damaged == text) damaged = run.dump(2);
    // Named after the good run's id, so that it sorts after it in the folder.
    fs::path bad = fs::path("runs") / (runs[0].id + "x.json");
    write_file(bad, damaged);
    for (const std::string& given : {bad.string(), std::string("runs")}) {
      testsupport::SplitRun refused = import("fresh.sqlite", given);
      EXPECT_EQ(refused.status, EXIT_ERROR);
      EXPECT_EQ(refused.output, "");
      EXPECT_EQ(refused.error, "benchsource: benchresults: " + bad.string() + ": not a run file (" + damage.reason +
                                   "); nothing imported\n");
      EXPECT_FALSE(fs::exists("fresh.sqlite"));  // not even made
    }
  }
  fs::remove(fs::path("runs") / (runs[0].id + "x.json"));
  testsupport::SplitRun imported = import("fresh.sqlite", "runs");
  EXPECT_EQ(imported.output, "imported 1 run from runs\n") << imported.error;
}

}  // namespace
