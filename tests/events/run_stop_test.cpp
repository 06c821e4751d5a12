// A run stopped by SIGTERM or SIGINT, as a user stops one: benchtool -b 0 under
// benchsim, the signal sent to benchtool itself. The stopped run is in the store as
// aborted with exactly the result lines the console printed, the feed ends it, the meter
// goes off-line and the process exits 128 + the signal. Outside a run the signals keep
// their defaults.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "results/store/results_store.h"
#include "support/results_session.h"
#include "support/sim_fixture.h"
#include "support/stop_session.h"

namespace {

namespace fs = std::filesystem;
using namespace stoptest;

const char* signal_name(int signal_number) { return signal_number == SIGINT ? "SIGINT" : "SIGTERM"; }

std::vector<RunRecord> stored_runs(const fs::path& folder) {
  fs::path path = folder / DEFAULT_RESULTS_PATH;
  return fs::exists(path) ? resultstest::stored_runs(path.string()) : std::vector<RunRecord>{};
}

// How many runs the store holds so far, quietly: the writer may be making it.
std::size_t runs_in_store(const fs::path& folder) {
  fs::path path = folder / DEFAULT_RESULTS_PATH;
  std::string error;
  std::unique_ptr<ResultsStore> store = fs::exists(path) ? open_sqlite_store(path.string(), &error) : nullptr;
  std::vector<RunSummary> summaries;
  return store != nullptr && store->list_runs({}, &summaries) == StoreStatus::ok ? summaries.size() : 0;
}

// The feed's last event, which must end the stopped run.
nlohmann::json last_event(const std::string& feed) {
  std::vector<std::string> lines = resultstest::lines_of(feed);
  if (lines.empty()) return nullptr;
  return nlohmann::json::parse(lines.back(), nullptr, false);
}

// What every stopped run leaves: its record as printed, its feed's end, the meter off-line.
void expect_stopped_run(const Started& session, const char* kind, int signal_number) {
  std::string output = session.output();
  const std::string off_line = "Taking DMM off-line\n";
  EXPECT_TRUE(output.ends_with(off_line)) << output.substr(output.size() > 200 ? output.size() - 200 : 0);

  std::vector<RunRecord> runs = stored_runs(session.folder());
  ASSERT_EQ(runs.size(), 1u);
  const RunRecord& run = runs[0];
  EXPECT_EQ(run.kind, kind);
  EXPECT_EQ(run.verdict, VERDICT_ABORTED);
  std::vector<std::string> recorded;
  for (const ResultLine& line : run.lines) recorded.push_back(resultstest::as_printed(line));
  EXPECT_EQ(recorded, resultstest::console_result_lines(output));

  nlohmann::json end = last_event(session.feed());
  ASSERT_TRUE(end.is_object()) << session.feed();
  EXPECT_EQ(end["event"], "run_end");
  EXPECT_EQ(end["run"], run.id);
  EXPECT_EQ(end["verdict"], "aborted");
  EXPECT_EQ(end["signal"], signal_number);
  EXPECT_EQ(end["record"], "store");
  EXPECT_EQ(end["lines"], run.lines.size());
}

// One seed: the signal and how long after the run began it is sent.
struct Stop {
  int seed;
  int signal_number;
  double delay;  // seconds
  std::unique_ptr<ScratchFolder> folder;
  std::unique_ptr<Started> session;
  pid_t tool = -1;
  Clock::time_point begun{};
  Clock::time_point sent{};
  bool signalled = false;
  bool hung = false;
};

TEST(RunStop, PacedBasicRunStoppedAtSeededMomentsKeepsEveryPrintedLine) {
  // The paced run prints its first lines about 6 s and 12 s in; the moments fall before,
  // between and after them. The seeds run side by side, each in its own folder.
  constexpr int SEEDS = 24;
  std::vector<Stop> stops;
  for (int seed = 0; seed < SEEDS; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    Stop& stop = stops.emplace_back();
    stop.seed = seed;
    stop.signal_number = seed % 2 == 0 ? SIGTERM : SIGINT;
    stop.delay = std::uniform_real_distribution<double>(0.0, 14.0)(random);
    stop.folder = std::make_unique<ScratchFolder>();
    stop.session = std::make_unique<Started>(stop.folder->path(), under_benchsim("--pace"), "7\n99\n");
    ASSERT_GT(stop.session->pid(), 0);
  }

  Clock::time_point give_up = Clock::now() + std::chrono::minutes(2);
  for (bool waiting = true; waiting && Clock::now() < give_up;) {
    waiting = false;
    for (Stop& stop : stops) {
      Started& session = *stop.session;
      if (session.ended()) continue;
      waiting = true;
      Clock::time_point now = Clock::now();
      if (stop.begun == Clock::time_point{}) {
        if (session.feed().find("\"event\":\"run_begin\"") != std::string::npos) {
          stop.begun = now;
          stop.tool = child_of(session.pid());
        }
      } else if (!stop.signalled && now - stop.begun >= std::chrono::duration<double>(stop.delay)) {
        stop.signalled = stop.tool > 0 && kill(stop.tool, stop.signal_number) == 0;
        stop.sent = now;
        if (!stop.signalled) kill(session.pid(), SIGKILL);
      } else if (stop.signalled && now - stop.sent > HANG) {
        stop.hung = true;
        kill(stop.tool, SIGKILL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  for (Stop& stop : stops) {
    SCOPED_TRACE("seed " + std::to_string(stop.seed) + ": " + signal_name(stop.signal_number) + " " +
                 std::to_string(stop.delay) + " s after the run began");
    ASSERT_TRUE(stop.signalled);
    ASSERT_TRUE(stop.session->wait_end(std::chrono::seconds(0)));
    EXPECT_FALSE(stop.hung);
    EXPECT_EQ(stop.session->exit_status(), 128 + stop.signal_number);
    expect_stopped_run(*stop.session, "basic", stop.signal_number);
  }
}

TEST(RunStop, StopDuringTheWarmUpWaitEndsItThere) {
  // Each step waits 30 s after its reading; the stop comes in the first step's wait and
  // ends the run well before that wait would have.
  ScratchFolder folder;
  Started session(folder.path(), under_benchsim(""), "4,3,30\n99\n");
  ASSERT_TRUE(stop_when(session, SIGINT, [&] { return session.output().find("STEP    0 TIME") != std::string::npos; }));
  EXPECT_EQ(session.exit_status(), 128 + SIGINT);
  expect_stopped_run(session, "warmup", SIGINT);
  std::vector<RunRecord> runs = stored_runs(session.folder());
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].sweeps.size(), 1u);
  EXPECT_EQ(runs[0].sweeps[0].rows(), 1u);  // the one step taken
}

// A signal right after a run's verdict line, while its record may still be on its way
// to the store: the process ends by the signal (or, should it come before the run has
// quite ended, with 128 + it), but only once the run is stored.
TEST(RunStop, SignalJustAfterTheVerdictLineKeepsTheFinishedRun) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_name(signal_number));
    testsupport::SimBench bench;
    ScratchFolder folder;
    Started session(folder.path(), {BENCHTOOL_PATH, "-b", "0"}, "7\n");
    ASSERT_GT(session.pid(), 0);
    ASSERT_TRUE(wait_for([&] {
      return session.output().find("BASIC TESTING HAS PASSED\n") != std::string::npos || session.ended();
    }));
    ASSERT_EQ(kill(session.pid(), signal_number), 0);
    ASSERT_TRUE(session.wait_end(HANG));
    int status = session.status();
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal_number) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_number));
    std::vector<RunRecord> runs = stored_runs(session.folder());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, VERDICT_PASS);
  }
}

struct PromptCase {
  const char* name;
  const char* input;
  std::size_t prompts;  // the "Enter Command" after which the signal comes
  int signal_number;
};

void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.name; }

class StopAtPrompt : public ::testing::TestWithParam<PromptCase> {};

// No run is under way at the prompt, before the first run or after one: the signal
// ends the process as it would any program.
TEST_P(StopAtPrompt, SignalKeepsItsDefault) {
  const PromptCase& c = GetParam();
  testsupport::SimBench bench;
  ScratchFolder folder;
  Started session(folder.path(), {BENCHTOOL_PATH, "-b", "0"}, c.input);
  ASSERT_GT(session.pid(), 0);
  auto prompts = [&] {
    std::string output = session.output();
    std::size_t count = 0;
    for (std::size_t at = output.find("\nEnter Command\n"); at != std::string::npos;
         at = output.find("\nEnter Command\n", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(wait_for([&] { return prompts() >= c.prompts || session.ended(); }));
  ASSERT_EQ(prompts(), c.prompts);
  // The finished run's record is written on a thread of its own while the prompt shows.
  ASSERT_TRUE(wait_for([&] { return runs_in_store(session.folder()) == c.prompts - 1; }));
  ASSERT_EQ(kill(session.pid(), c.signal_number), 0);
  ASSERT_TRUE(session.wait_end(HANG));
  EXPECT_TRUE(WIFSIGNALED(session.status()));
  EXPECT_EQ(WTERMSIG(session.status()), c.signal_number);
  std::vector<RunRecord> runs = stored_runs(session.folder());
  EXPECT_EQ(runs.size(), c.prompts - 1);
  for (const RunRecord& run : runs) EXPECT_EQ(run.verdict, VERDICT_PASS);
}

INSTANTIATE_TEST_SUITE_P(Prompts, StopAtPrompt,
                         ::testing::Values(PromptCase{"TermBeforeAnyRun", "", 1, SIGTERM},
                                           PromptCase{"IntBeforeAnyRun", "", 1, SIGINT},
                                           PromptCase{"TermAfterARun", "7\n", 2, SIGTERM},
                                           PromptCase{"IntAfterARun", "7\n", 2, SIGINT}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
