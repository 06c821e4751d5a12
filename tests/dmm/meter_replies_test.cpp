// Which replies are readings, through the programs a user runs: benchtool's diagnostics
// under benchsim, its meter on the GPIB bus, a TCP socket and a terminal. A reply that
// comes late or twice is never taken for a later query's, and a reading that gives none
// (no reply, NUL bytes, malformed text, NaN or infinity, the meter gone) is marked in the
// run-event feed and makes the run incomplete, in the feed and in the store.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/results_session.h"

namespace {

using json = nlohmann::json;
using resultstest::ResultsRecording;

struct Feed {
  std::vector<json> readings;  // the reading events, in order
  json end;                    // the run's run_end
};

// Runs `input` in the diagnostics under benchsim with `sim_options`, its feed to a file.
Feed diagnostics_feed(const std::string& sim_options, const std::string& input) {
  const std::string path = "events.jsonl";
  std::map<std::string, std::string> env = {{"BENCHSOURCE_EVENTS", path}};
  if (sim_options.find("--meter-bus") != std::string::npos) env["BENCHSOURCE_METER_MODEL"] = "scpi";
  testsupport::ProcessResult session = resultstest::diagnostics(sim_options, input, env);
  EXPECT_EQ(session.status, 0);
  Feed feed;
  for (const std::string& line : resultstest::lines_of(testsupport::read_file(path))) {
    json event = json::parse(line);
    if (event["event"] == "reading") feed.readings.push_back(event);
    if (event["event"] == "run_end") feed.end = event;
  }
  std::remove(path.c_str());
  return feed;
}

std::vector<int> failed_indices(const Feed& feed) {
  std::vector<int> failed;
  for (std::size_t i = 0; i < feed.readings.size(); ++i) {
    if (feed.readings[i]["failed"].get<bool>()) failed.push_back(static_cast<int>(i));
  }
  return failed;
}

class MeterReplies : public ResultsRecording {};

// The meter answers its first reading late (with the reply to the next query, after the
// host's time-out) or twice. Every other reading is the one a healthy meter gives, in
// order: no reading after it is one behind.
TEST_F(MeterReplies, LateAndRepeatedRepliesAreNotTakenForTheNextReadings) {
  const std::string BASIC_RUN = "7\n99\n";
  struct Case {
    const char* bus;
    const char* fault;
    std::vector<int> failed;  // the readings that gave none
  } cases[] = {
      {"gpib", "late", {0}},    // cleared after the time-out: the late reply never comes
      {"tcp", "late", {0}},
      {"pty", "late", {0}},
      {"gpib", "double", {0}},  // one message of two numbers is no reading
      {"tcp", "double", {}},    // the repeated line is dropped before the next query
      {"pty", "double", {}},
  };
  std::map<std::string, Feed> healthy;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " " + c.fault);
    const std::string bus = std::string("--meter-bus ") + c.bus;
    if (healthy.count(c.bus) == 0) healthy[c.bus] = diagnostics_feed(bus, BASIC_RUN);
    const Feed& clean = healthy[c.bus];
    ASSERT_EQ(clean.end["verdict"], "pass");
    ASSERT_EQ(clean.end["failed_readings"], 0);
    Feed feed = diagnostics_feed(bus + " --meter-fault " + c.fault, BASIC_RUN);
    ASSERT_EQ(feed.readings.size(), clean.readings.size());
    EXPECT_EQ(failed_indices(feed), c.failed);
    for (std::size_t i = 0; i < feed.readings.size(); ++i) {
      bool failed = feed.readings[i]["failed"].get<bool>();
      if (!failed) {
        EXPECT_EQ(feed.readings[i]["value"], clean.readings[i]["value"]) << "reading " << i;
      } else if (std::string(c.fault) == "late") {
        EXPECT_EQ(feed.readings[i]["value"], 0) << "reading " << i;
      }
    }
    EXPECT_EQ(feed.end["verdict"], c.failed.empty() ? "pass" : "incomplete");
    EXPECT_EQ(feed.end["failed_readings"], c.failed.size());
  }
  // Each run in the store as the feed ended it.
  std::vector<RunRecord> runs = resultstest::stored_runs();
  ASSERT_EQ(runs.size(), std::size(cases) + healthy.size());
  int incomplete = 0;
  for (const RunRecord& run : runs) {
    EXPECT_EQ(run.verdict, run.failed_readings > 0 ? VERDICT_INCOMPLETE : VERDICT_PASS) << run.id;
    incomplete += run.failed_readings > 0 ? 1 : 0;
  }
  EXPECT_EQ(incomplete, 4);
}

// Readings that give none: a run judged on them is incomplete whatever its lines say,
// each such reading is marked in the feed and counted in its run_end and its record.
TEST_F(MeterReplies, DeadReadingsMakeTheRunIncomplete) {
  const std::string WARMUP = "4,2,1\n99\n";
  struct Case {
    const char* sim_options;
    const char* input;
    bool all_failed;  // false: some readings came before the meter failed
  } cases[] = {
      {"--meter-fault nan", "4,3,1\n99\n", true},
      {"--meter-fault inf", WARMUP.c_str(), true},
      {"--meter-fault nul", "7\n99\n", true},  // the basic run on NUL replies
      {"--meter-fault timeout", WARMUP.c_str(), true},
      {"--meter-fault garbage", WARMUP.c_str(), false},  // one of its replies is a number
      {"--meter-fault drop", WARMUP.c_str(), false},     // gone after its first reading
      {"--meter-bus tcp --meter-fault drop", WARMUP.c_str(), false},
      {"--meter-bus pty --meter-fault nul", WARMUP.c_str(), true},
      {"--meter-bus tcp --meter-fault timeout", WARMUP.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim_options);
    Feed feed = diagnostics_feed(c.sim_options, c.input);
    std::vector<int> failed = failed_indices(feed);
    ASSERT_FALSE(feed.readings.empty());
    EXPECT_FALSE(failed.empty());
    if (c.all_failed) {
      EXPECT_EQ(failed.size(), feed.readings.size());
    } else {
      EXPECT_LT(failed.size(), feed.readings.size());
    }
    EXPECT_EQ(feed.end["verdict"], "incomplete");
    EXPECT_EQ(feed.end["readings"], feed.readings.size());
    EXPECT_EQ(feed.end["failed_readings"], failed.size());
    std::vector<RunRecord> runs = resultstest::stored_runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().id, feed.end["run"]);
    EXPECT_EQ(runs.back().verdict, VERDICT_INCOMPLETE);
    EXPECT_EQ(runs.back().failed_readings, static_cast<long long>(failed.size()));
  }
}

}  // namespace
