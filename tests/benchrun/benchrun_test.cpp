// benchrun, the unattended test runner, as production runs it: under benchsim, its
// verdict in the exit status and one last line, its runs' console text the diagnostics'
// own for the same commands, its runs in the results store (read with benchresults),
// and a run stopped by SIGTERM recorded as aborted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "benchrun/outcome.h"
#include "benchrun/plan.h"
#include "support/files.h"
#include "support/results_session.h"
#include "support/sim_fixture.h"
#include "support/stderr_run.h"

namespace fs = std::filesystem;
using resultstest::lines_of;
using resultstest::words;
using testsupport::read_file;
using testsupport::SplitRun;

namespace {

// Three tests search benchrun's error text for this exact string, unit X included, so a change to
// the hint's wording in benchrun must be made here too.
const char* const SIMULATOR_HINT = "benchsim -- benchrun -b 0 --unit X --plan basic";

// The settings a test's runs must not inherit from the shell that runs the suite (an
// empty value unsets): the results go to the fresh folder's data/results.sqlite.
const std::map<std::string, std::string> CLEAN_SETTINGS = {
    {"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_UNIT", ""},  {"BENCHSOURCE_OPERATOR", ""},
    {"BENCHSOURCE_EVENTS", ""},  {"BENCHSOURCE_METER", ""}, {"BENCHSOURCE_STATION", "station-7"},
};

// benchsim [sim_options] -- benchrun [args]
SplitRun benchrun(const std::string& sim_options, const std::string& args) {
  // words() cuts both strings into arguments, so neither can carry an argument that is empty or
  // holds a space. The `--` ends the simulator's own options; what follows is the command it runs.
  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : words(sim_options)) argv.push_back(word);
  argv.push_back("--");
  argv.push_back(BENCHRUN_PATH);
  for (const std::string& word : words(args)) argv.push_back(word);
  return testsupport::run_split(argv, "", CLEAN_SETTINGS);
}

// benchrun alone, without a simulator.
SplitRun benchrun_alone(const std::vector<std::string>& args) {
  // Takes the arguments ready cut, unlike benchrun(), so that an empty one, such as the serial in
  // the usage test, reaches the program as it is.
  std::vector<std::string> argv = {BENCHRUN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_split(argv, "", CLEAN_SETTINGS);
}

// The diagnostics under benchsim with `input` typed.
SplitRun diagnostics(const std::string& sim_options, const std::string& input) {
  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : words(sim_options)) argv.push_back(word);
  // `-b 0` is fixed here to pick the same board as the benchrun calls whose text is compared with
  // this session's.
  for (const char* word : {"--", BENCHTOOL_PATH, "-b", "0"}) argv.push_back(word);
  return testsupport::run_split(argv, input, CLEAN_SETTINGS);
}

// Empty text has no lines, and back() on an empty vector is undefined, so it gives "" and the
// caller's comparison fails with a readable message.
std::string last_line(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

// One stored run, as benchresults list shows it.
struct ListedRun {
  // listed_runs() fills these by position from the columns of the list. All are strings, so a
  // changed order here would still compile and would quietly swap the values.
  std::string id, kind, selector, unit, instrument, station, verdict;
};

// Reads the stored runs back through the benchresults program itself, in the order it lists them;
// tests rely on runs[0] being the plan's first item. With no output at all the loop body is not
// entered and the result is empty.
std::vector<ListedRun> listed_runs() {
  testsupport::ProcessResult list = resultstest::benchresults("list");
  std::vector<ListedRun> runs;
  std::vector<std::string> rows = lines_of(list.output);
  for (std::size_t i = 1; i < rows.size(); ++i) {  // after the heading
    std::vector<std::string> w = words(rows[i]);
    // The check must come before w[7] is read. ADD_FAILURE records the bad row and goes on, as the
    // ASSERT macros return without a value and cannot be used in a function that returns one.
    if (w.size() < 8) {
      ADD_FAILURE() << "unexpected row: " << rows[i];
      continue;
    }
    // Columns are found by counting words, the first being left out, so a value with a space in it
    // would push the later ones, the verdict among them, out of place.
    runs.push_back({w[1], w[2], w[3], w[4], w[5], w[6], w[7]});
  }
  return runs;
}

// What the diagnostics print of a session: the start (between the banner and the option
// list) and each command's text (between its prompt and the next).
struct DiagnosticsText {
  // The commands stand in the order typed. The last one runs to the end of the output, so it also
  // holds whatever was printed while quitting.
  std::string start;
  std::vector<std::string> commands;
};

// Cuts the session at three fixed texts that must match the diagnostics' output to the letter: the
// banner's end, the heading of the option list and the prompt.
DiagnosticsText split_diagnostics(const std::string& output) {
  const std::string banner_end = "*********************************************************\n\n";
  const std::string options = "************* Diagnostics Test Options ****************\n";
  const std::string prompt = "\nEnter Command\n";
  DiagnosticsText text;
  std::size_t start = output.find(banner_end);
  std::size_t list = output.find(options);
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(list, std::string::npos);
  // EXPECT does not leave the function, so the return is needed: adding the banner's length to
  // npos would wrap round to a small, wrong offset.
  if (start == std::string::npos || list == std::string::npos) return text;
  start += banner_end.size();
  text.start = output.substr(start, list - start);
  std::size_t at = output.find(prompt, list);
  // The prompt that ends one piece begins the next, so `next` becomes `at` and no text between
  // prompts is lost. Input of 7, then 8,1, then 99 gives three pieces; after the third, `next` is
  // npos and the loop ends.
  while (at != std::string::npos) {
    std::size_t from = at + prompt.size();
    std::size_t next = output.find(prompt, from);
    text.commands.push_back(output.substr(from, next == std::string::npos ? std::string::npos : next - from));
    at = next;
  }
  return text;
}

// Adds nothing to its base, which supplies folder_; it gives these tests a suite name of their
// own.
class Benchrun : public resultstest::ResultsRecording {};

// --- The plan and the verdict, on their own.

TEST(BenchrunPlan, ItemsBecomeTheDiagnosticsCommandWords) {
  std::vector<PlanItem> items;
  std::string error;
  ASSERT_TRUE(parse_plan("basic,output:10,warmup:3:1,output:0,basic", &items, &error)) << error;
  std::vector<std::string> command_words;
  for (const PlanItem& item : items) command_words.push_back(item.word);
  // basic becomes 7, output:N becomes 8,N and warmup:C:S becomes 4,C,S. The second basic is kept
  // as an item of its own, so a plan may repeat a test.
  EXPECT_EQ(command_words, (std::vector<std::string>{"7", "8,10", "4,3,1", "8,0", "7"}));
  EXPECT_EQ(items[1].text, "output:10");
  // The same vector is passed again, and items[0] must be the new item: parse_plan replaces what
  // an earlier call left. 9999 cycles and 86400 seconds are the largest values taken; the next
  // test shows 10000 and 86401 refused.
  ASSERT_TRUE(parse_plan("warmup:9999:86400", &items, &error)) << error;
  EXPECT_EQ(items[0].word, "4,9999,86400");
}

// The cases cover empty items at either end, missing and surplus numbers, values just outside a
// range, signs and trailing letters, a wrong capital, a space as separator and a number too large
// for 32 bits.
TEST(BenchrunPlan, WrongItemsAreRefusedWithTheirPlace) {
  for (const char* plan : {"", "basic,", ",basic", "basic:1", "output", "output:", "output:11", "output:-1",
                           "output:+1", "output:1x", "output:1:2", "warmup", "warmup:3", "warmup:0:1",
                           "warmup:10000:1", "warmup:3:86401", "warmup:3:-1", "warmup:3:1:1", "calibration:0",
                           "Basic", "basic output:1", "output:99999999999"}) {
    std::vector<PlanItem> items;
    std::string error;
    EXPECT_FALSE(parse_plan(plan, &items, &error)) << plan;
    // "basic," starts with a good item, yet nothing may be left in the vector: a refused plan must
    // not be run in part.
    EXPECT_TRUE(items.empty()) << plan;
    EXPECT_NE(error.find("plan item "), std::string::npos) << plan << ": " << error;
  }
  std::vector<PlanItem> items;
  std::string error;
  EXPECT_FALSE(parse_plan("basic,output:11", &items, &error));
  // Items are counted from one, and the message quotes the item as it was written.
  EXPECT_NE(error.find("plan item 2 'output:11'"), std::string::npos) << error;
}

TEST(BenchrunVerdict, TheWorstRunDecidesAndIncompleteWinsOverFailed) {
  // The values are the unit, the number of runs planned, the verdicts of the runs made, the reason
  // for stopping and the signal number, 0 for none.
  PlanOutcome outcome{"SN-1", 2, {RunVerdict::pass, RunVerdict::pass}, "", 0};
  EXPECT_EQ(exit_status(outcome), EXIT_PASSED);
  EXPECT_EQ(verdict_line(outcome), "benchrun: unit SN-1: PASS (2 runs)");
  outcome.verdicts = {RunVerdict::fail, RunVerdict::pass};
  EXPECT_EQ(exit_status(outcome), EXIT_FAILED);
  EXPECT_EQ(verdict_line(outcome), "benchrun: unit SN-1: FAIL (2 runs, 1 failed)");
  outcome.verdicts = {RunVerdict::fail, RunVerdict::incomplete};
  EXPECT_EQ(exit_status(outcome), EXIT_INCOMPLETE);
  EXPECT_EQ(verdict_line(outcome), "benchrun: unit SN-1: INCOMPLETE (2 runs, 1 failed, 1 incomplete)");
  // One verdict against two planned runs: the line changes from "2 runs" to "1 of 2 runs" and puts
  // the reason after a semicolon. The failure is still counted, though the status is no longer
  // that of a failure.
  outcome.verdicts = {RunVerdict::fail};
  outcome.stopped_by = "no voltmeter";
  EXPECT_EQ(exit_status(outcome), EXIT_INCOMPLETE);  // short of its plan
  EXPECT_EQ(verdict_line(outcome), "benchrun: unit SN-1: INCOMPLETE (1 of 2 runs, 1 failed; no voltmeter)");
  outcome = {"SN-2", 1, {}, "no instrument", 0};
  EXPECT_EQ(exit_status(outcome), EXIT_INCOMPLETE);
  // The noun follows the number planned, not the number made, hence "0 of 1 run".
  EXPECT_EQ(verdict_line(outcome), "benchrun: unit SN-2: INCOMPLETE (0 of 1 run; no instrument)");
  outcome = {"SN-3", 2, {RunVerdict::aborted}, "", 15};
  // A signal takes precedence over the verdicts and gives 128 plus its number, the shell's
  // convention: 128 + 15 = 143.
  EXPECT_EQ(exit_status(outcome), 143);
  EXPECT_EQ(verdict_line(outcome), "benchrun: unit SN-3: ABORTED (1 of 2 runs, 1 aborted; signal 15)");
}

// --- The command line.

TEST(BenchrunCommandLine, UsageErrorsExitTwoAndRunNothing) {
  // This suite has no fixture, so it makes its own empty folder; the last check, that no data
  // folder appeared, would mean nothing in a folder that already had one.
  testsupport::InFreshFolder folder("benchrun_usage");
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--unit", "SN-1", "--plan", "basic"},                    // no -b
      {"-b", "0", "--plan", "basic"},                           // no --unit
      {"-b", "0", "--unit", "SN-1"},                            // no --plan
      {"-b", "16", "--unit", "SN-1", "--plan", "basic"},        // no such ID
      {"-b", "x", "--unit", "SN-1", "--plan", "basic"},
      {"-b", "0", "--unit", "", "--plan", "basic"},
      {"-b", "0", "--unit", "SN-1", "--plan", "basic,output:11"},
      {"-b", "0", "--unit", "SN-1", "--plan", "warmup:0:1"},
      {"-b", "0", "--unit", "SN-1", "--plan", "nonsense"},
      {"-b", "0", "--unit", "SN-1", "--plan", "basic", "--colour"},
      {"-b", "0", "--unit", "SN-1", "--plan", "basic", "extra"},
  };
  for (const std::vector<std::string>& args : wrong) {
    SplitRun run = benchrun_alone(args);
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_EQ(run.status, 2) << shown;
    // Standard output stays empty, so a caller that reads the verdict from the last line finds
    // none after a usage error and has to go by status 2.
    EXPECT_EQ(run.output, "") << shown;
    EXPECT_NE(run.error.find("Run with --help for more information."), std::string::npos) << shown << run.error;
  }
  SplitRun plan = benchrun_alone({"-b", "0", "--unit", "SN-1", "--plan", "basic,output:11"});
  EXPECT_NE(plan.error.find("plan item 2 'output:11'"), std::string::npos) << plan.error;
  EXPECT_FALSE(std::filesystem::exists("data"));
}

TEST(BenchrunCommandLine, HelpAndVersion) {
  SplitRun help = benchrun_alone({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: benchrun [OPTIONS]"), std::string::npos) << help.output;
  for (const char* option : {"-b ID", "--unit SERIAL", "--operator NAME", "--plan ITEMS", "--events PATH|fd:N"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
  SplitRun version = benchrun_alone({"--version"});
  EXPECT_EQ(version.status, 0);
  // regex_match must fit the whole output, so any three-part version passes but extra text or a
  // missing line feed does not.
  EXPECT_TRUE(std::regex_match(version.output, std::regex(R"(benchrun \d+\.\d+\.\d+\n)"))) << version.output;
}

// --- Under the simulator.

TEST_F(Benchrun, HealthyBoardPassesAndIsRecordedWithItsUnit) {
  // The path is passed inside the string that words() cuts, so the fixture's folder must not have
  // a space in its name.
  std::string events = (folder_ / "events.jsonl").string();
  SplitRun run = benchrun("", "-b 0 --unit SN-1 --operator Ada --plan basic,output:0 --events " + events);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(last_line(run.output), "benchrun: unit SN-1: PASS (2 runs)");
  EXPECT_EQ(run.error, "");
  // The meter goes off-line as at the diagnostics' quit, just before the verdict.
  std::vector<std::string> lines = lines_of(run.output);
  // Guards the size() - 2 below, which would wrap to a huge index if there were fewer than two
  // lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Taking DMM off-line");

  std::vector<ListedRun> runs = listed_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].kind, "basic");
  EXPECT_EQ(runs[1].kind, "output");
  EXPECT_EQ(runs[1].selector, "0");
  for (const ListedRun& stored : runs) {
    EXPECT_EQ(stored.unit, "SN-1");
    EXPECT_EQ(stored.instrument, "0");
    EXPECT_EQ(stored.station, "station-7");
    EXPECT_EQ(stored.verdict, "pass");
  }
  // The operator is not among the columns read from the list, so it is checked in the export. That
  // JSON has a space after the colon and the event feed below has none; both are matched as plain
  // text, so the spacing counts.
  testsupport::ProcessResult exported = resultstest::benchresults("export " + runs[0].id + " --format json");
  EXPECT_NE(exported.output.find("\"operator\": \"Ada\""), std::string::npos) << exported.output.substr(0, 400);

  std::string feed = read_file(events);
  EXPECT_NE(feed.find("\"event\":\"session\",\"program\":\"benchrun\""), std::string::npos) << feed.substr(0, 300);
  EXPECT_NE(feed.find("\"unit\":\"SN-1\""), std::string::npos);
  EXPECT_NE(feed.find("\"operator\":\"Ada\""), std::string::npos);
}

TEST_F(Benchrun, FailedRunExitsOne) {
  SplitRun run = benchrun("--fault minor-gain", "-b 0 --unit SN-2 --plan basic,output:1");
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_EQ(last_line(run.output), "benchrun: unit SN-2: FAIL (2 runs, 1 failed)");
  // Two stored runs show that a failed run does not end a plan given as items: output:1 is still
  // made after basic fails, and passes.
  std::vector<ListedRun> runs = listed_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].verdict, "fail");
  EXPECT_EQ(runs[1].verdict, "pass");
}

TEST_F(Benchrun, AbsentMeterExitsThreeSayingWhereItLookedAndStopsThePlan) {
  SplitRun run = benchrun("--meter-fault absent", "-b 0 --unit SN-3 --plan basic,output:1");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(last_line(run.output), "benchrun: unit SN-3: INCOMPLETE (1 of 2 runs, 1 incomplete; no voltmeter)");
  EXPECT_NE(run.error.find("benchsource: benchrun: no voltmeter answered: searched gpib:// (GPIB board 0, primary address 22, "
                           "library "),
            std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find(SIMULATOR_HINT), std::string::npos) << run.error;
  // The run that found no meter is stored as incomplete, and the second item leaves no record
  // because it was never started.
  std::vector<ListedRun> runs = listed_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "incomplete");
}

TEST_F(Benchrun, MissingInstrumentExitsThreeWithTheSimulatorHint) {
  SplitRun run = benchrun("", "-b 5 --unit SN-4 --plan basic");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(last_line(run.output), "benchrun: unit SN-4: INCOMPLETE (0 of 1 run; no instrument)");
  EXPECT_NE(run.error.find("benchsource: benchrun: no instrument with ID 5 among the 1 board found: searched the virtual "
                           "boards in the folder '"),
            std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find("(BENCHSOURCE_VIRTUAL_BOARDS)"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find(SIMULATOR_HINT), std::string::npos) << run.error;
  // Without an instrument no run begins, so nothing is stored. An absent meter differs: it is
  // noticed within the first run, which is recorded.
  EXPECT_TRUE(listed_runs().empty());
}

TEST_F(Benchrun, MissingInstrumentWithoutBoardsNamesTheUsbIds) {
  std::map<std::string, std::string> env = CLEAN_SETTINGS;
  // The empty value unsets the folder of virtual boards, which makes benchrun search USB instead;
  // the simulator is left out for the same reason.
  env["BENCHSOURCE_VIRTUAL_BOARDS"] = "";
  env["BENCHSOURCE_USB_IDS"] = "0001:0002";  // an id no board on this machine has
  SplitRun run = testsupport::run_split({BENCHRUN_PATH, "-b", "0", "--unit", "SN-5", "--plan", "basic"}, "", env);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.error.find("benchsource: benchrun: no instrument with ID 0 among the 0 boards found: searched USB boards with "
                           "the ids 0001:0002 (BENCHSOURCE_USB_IDS)"),
            std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find(SIMULATOR_HINT), std::string::npos) << run.error;
}

TEST_F(Benchrun, ConsoleTextOfEachRunIsTheDiagnosticsText) {
  // 7 and 8,1 are the command words of basic and output:1, so both programs are asked for the same
  // tests; 99 quits.
  SplitRun typed = diagnostics("", "7\n8,1\n99\n");
  ASSERT_EQ(typed.status, 0);
  DiagnosticsText diag = split_diagnostics(typed.output);
  ASSERT_EQ(diag.commands.size(), 3u);  // 7, 8,1 and the quit
  ASSERT_NE(diag.start.find("Firmware version:"), std::string::npos) << diag.start;
  ASSERT_NE(diag.commands[0].find("BASIC TESTING HAS PASSED"), std::string::npos);
  ASSERT_NE(diag.commands[1].find("OUTPUT VOLTAGE TESTS"), std::string::npos);
  ASSERT_EQ(diag.commands[2], "QUITTING DIAGNOSTICS\nTaking DMM off-line\n\n");  // benchtool's last line feed

  // Removes what the diagnostics' session stored, so that benchrun starts without earlier results
  // as well.
  fs::remove_all("data");
  SplitRun run = benchrun("", "-b 0 --unit SN-6 --plan basic,output:1");
  ASSERT_EQ(run.status, 0) << run.error;
  // The session's start, each run's text in turn, the meter's quit, the verdict.
  std::string output = run.output;
  // The expected text is compared with the front of the output and then cut off, piece by piece,
  // so a stray line between two runs shifts the rest and fails. An output that is too short gives
  // a shorter substr and a mismatch, not an exception.
  ASSERT_EQ(output.substr(0, diag.start.size()), diag.start);
  output.erase(0, diag.start.size());
  // Stops before commands[2], the quit: its text differs from benchrun's ending, which is checked
  // in full after the loop.
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(output.substr(0, diag.commands[i].size()), diag.commands[i]) << "run " << i + 1;
    output.erase(0, diag.commands[i].size());
  }
  EXPECT_EQ(output, "Taking DMM off-line\nbenchrun: unit SN-6: PASS (2 runs)\n");
}

TEST_F(Benchrun, WarmUpRunsAsCommandFour) {
  // Zero seconds between cycles keeps the test short. The selector stored for a warm-up is its
  // number of cycles, here 2.
  SplitRun run = benchrun("", "-b 0 --unit SN-7 --plan warmup:2:0");
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("TESTING 2 CYCLES EVERY 0S TAKES 0.000000 MINUTES\n"), std::string::npos) << run.output;
  EXPECT_EQ(last_line(run.output), "benchrun: unit SN-7: PASS (1 run)");
  std::vector<ListedRun> runs = listed_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, "warmup");
  EXPECT_EQ(runs[0].selector, "2");
}

TEST_F(Benchrun, SigtermDuringAPacedRunExits143WithTheRunAborted) {
  // The simulator serves from this process; benchrun is its own, so its status is its own.
  testsupport::SimBench bench("--pace");
  std::string out_path = (folder_ / "benchrun.out").string();
  // Forked by hand because run_split returns when the program has ended, and this test needs the
  // process ID while benchrun is still running.
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    close(out);
    for (const auto& [name, value] : CLEAN_SETTINGS) {
      // Applies the rule run_split follows for these settings: an empty value unsets the variable.
      if (value.empty()) unsetenv(name.c_str()); else setenv(name.c_str(), value.c_str(), 1);
    }
    execl(BENCHRUN_PATH, BENCHRUN_PATH, "-b", "0", "--unit", "SN-8", "--plan", "basic,output:10", nullptr);
    // Reached if execl fails. _exit ends the child at once, so it neither goes on with the test
    // nor flushes output buffers copied from the parent.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool reading = false;
  // At most 6000 waits of 10 ms, about a minute, after which the assertion below fails instead of
  // the test hanging.
  for (int tries = 0; tries < 6000 && !reading; ++tries) {  // waits for the readings, never judges their speed
    reading = bench.log().find("METER W TARM SGL") != std::string::npos;
    if (!reading) usleep(10000);
  }
  ASSERT_TRUE(reading) << "no reading came";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A process killed by SIGTERM also shows as 143 in a shell, so the status alone would not prove
  // that the handler ran; WIFEXITED tells the two apart.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << ", not stopped by the handler";
  EXPECT_EQ(WEXITSTATUS(status), 143);

  std::string output = read_file(out_path);
  EXPECT_EQ(last_line(output), "benchrun: unit SN-8: ABORTED (1 of 2 runs, 1 aborted; signal 15)");
  // The meter is taken off-line on this path too, not just when a plan runs to its end.
  EXPECT_NE(output.find("Taking DMM off-line\n"), std::string::npos);
  std::vector<ListedRun> runs = listed_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, "basic");
  EXPECT_EQ(runs[0].unit, "SN-8");
  EXPECT_EQ(runs[0].verdict, "aborted");
}

}  // namespace
