// Limit sets as data, through the programs a bench runs: benchrun --print-limits writes
// the built-in limits, a file in BENCHSOURCE_LIMITS changes them entry by entry, and a
// file that cannot judge is refused before anything runs. The console, the CSV files
// and the store are compared whole between runs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/results_session.h"
#include "support/stderr_run.h"

namespace fs = std::filesystem;
using resultstest::lines_of;
using testsupport::read_file;
using testsupport::SplitRun;

namespace {

// A basic run and the output voltage tests of every range: every line of the table.
constexpr const char* EVERY_LINE = "7\n8,10\n99\n";

// Unit, station and the other variables are the same for all runs and only the limits path varies,
// so a difference between two runs' output can be put down to the limits. An empty path means the
// built-in set.
std::map<std::string, std::string> settings(const std::string& limits) {
  return {{"BENCHSOURCE_RESULTS", ""}, {"BENCHSOURCE_EVENTS", ""},  {"BENCHSOURCE_METER", ""},
          {"BENCHSOURCE_UNIT", "SN-9"}, {"BENCHSOURCE_STATION", "st"}, {"BENCHSOURCE_LIMITS", limits}};
}

// Binary mode keeps the line ends exactly as given. Existing content is replaced, which lets the
// bad-file test reuse one name, and the temporary stream is closed before the next statement runs
// a program on the file.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs benchrun directly, without benchsim around it, since writing out the limits needs no board
// or meter.
SplitRun print_limits(const std::string& limits) {
  return testsupport::run_split({BENCHRUN_PATH, "--print-limits"}, "", settings(limits));
}

// The diagnostics under benchsim in `folder`, with `limits` (a path, or empty: none).
SplitRun diagnostics_in(const fs::path& folder, const std::string& input, const std::string& limits) {
  fs::create_directories(folder);
  // The program writes data/ under its working directory, so the test moves into the folder for
  // the run and back afterwards. That keeps the CSV files and the store of different runs apart.
  // The limits path must be absolute, because a relative one would be looked up from the new
  // folder.
  fs::path home = fs::current_path();
  fs::current_path(folder);
  SplitRun run = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-b", "0"}, input, settings(limits));
  fs::current_path(home);
  return run;
}

// Called without a format, std::to_chars gives the shortest text that reads back as the same
// double: 0.495 stays "0.495" and 3000.0 becomes "3000" with no decimal point. The buffer is large
// enough for any double in this form.
std::string shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // High half of the byte first, so 0xa5 gives "a5"; the 32 bytes of a SHA-256 digest become 64
  // characters.
  for (unsigned int i = 0; i < size; ++i) hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
  return hex;
}

// The canonical form as a set's documentation gives it, made from the lines a run
// judged: group, name, ordinal, low, high, guard and unit, tab-separated.
std::string canonical_of(const std::vector<RunRecord>& runs, double guard = 0.0) {
  std::string text;
  for (const RunRecord& run : runs) {
    for (const ResultLine& line : run.lines) {
      // A stored line holds the window that judged it, already narrowed by the guard, so the guard
      // is added back on both sides. With a guard of 50, a judged -2600 to 2600 gives -2650 and
      // 2650. Lines follow in the order they were judged, and a different order would give a
      // different hash.
      text += line.group + '\t' + line.name + '\t' + std::to_string(line.occurrence) + '\t' + shortest(line.low - guard) +
              '\t' + shortest(line.high + guard) + '\t' + shortest(guard) + '\t' + line.unit + '\n';
    }
  }
  return text;
}

std::vector<std::string> csv_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder / "data")) {
    if (entry.path().extension() == ".csv") names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no particular order, so they are sorted before two folders
  // are compared. The store in the same folder is passed over by its extension.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test the same reference: the printed built-in limits and one full run without a limit
// file, made in the folder "plain". Tests use other folder names for their own runs, so the
// reference files stay untouched.
class LimitSets : public resultstest::ResultsRecording {
 protected:
  // The runs without a limit file, kept for the comparisons.
  void SetUp() override {
    // The base set-up must come first, as the steps after it rely on the folder it prepares. A
    // failed assertion in here keeps the test body from running, so the tests can use the members
    // without checking them again.
    ResultsRecording::SetUp();
    SplitRun printed = print_limits("");
    ASSERT_EQ(printed.status, 0) << printed.error;
    built_in_ = printed.output;
    baseline_ = diagnostics_in("plain", EVERY_LINE, "");
    ASSERT_EQ(baseline_.status, 0) << baseline_.error;
    baseline_runs_ = resultstest::stored_runs("plain/data/results.sqlite");
    // Two stored runs come from one session: index 0 is the basic run and index 1 the output
    // voltage run.
    ASSERT_EQ(baseline_runs_.size(), 2u);
  }
  std::string built_in_;
  SplitRun baseline_;
  std::vector<RunRecord> baseline_runs_;
};

TEST_F(LimitSets, TheBuiltInLimitsWrittenAndReadBackJudgeEveryRunAsBefore) {
  write("built-in.toml", built_in_);
  SplitRun again = diagnostics_in("file", EVERY_LINE, (folder_ / "built-in.toml").string());
  ASSERT_EQ(again.status, 0) << again.error;
  // Compared without masking, values included. This and the byte-for-byte CSV comparison work
  // because the simulated readings repeat from one run to the next.
  EXPECT_EQ(again.output, baseline_.output);
  EXPECT_EQ(again.error, baseline_.error);
  std::vector<std::string> files = csv_files("plain");
  EXPECT_EQ(csv_files("file"), files);
  // Two empty lists would be equal too, so this makes sure the loop below has something to
  // compare.
  EXPECT_FALSE(files.empty());
  for (const std::string& name : files) {
    EXPECT_EQ(read_file("file/data/" + name), read_file("plain/data/" + name)) << name;
  }

  std::vector<RunRecord> runs = resultstest::stored_runs("file/data/results.sqlite");
  ASSERT_EQ(runs.size(), 2u);
  // The hash covers the whole set, not just the lines one run judged, so it is computed over both
  // baseline runs together and expected in both.
  std::string hash = sha256_hex(canonical_of(baseline_runs_));
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RunRecord& run = runs[r];
    const RunRecord& before = baseline_runs_[r];
    EXPECT_EQ(run.verdict, before.verdict);
    ASSERT_EQ(run.lines.size(), before.lines.size());
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
      const ResultLine& line = run.lines[i];
      const ResultLine& old = before.lines[i];
      // Ties five fields into one comparison. Value and limits are compared one by one below with
      // the line's name, and as exact doubles, so writing the limits to text and reading them back
      // may not change a single bit.
      EXPECT_EQ(std::tie(line.group, line.name, line.occurrence, line.unit, line.passed),
                std::tie(old.group, old.name, old.occurrence, old.unit, old.passed));
      EXPECT_EQ(line.value, old.value) << line.name;
      EXPECT_EQ(line.low, old.low) << line.name;
      EXPECT_EQ(line.high, old.high) << line.name;
    }
    // Known by its limits alone: the built-in set, and the same set read from its file.
    EXPECT_EQ(before.limit_set, "built-in");
    EXPECT_EQ(run.limit_set, "built-in");
    EXPECT_EQ(before.limit_set_sha256, hash);
    EXPECT_EQ(run.limit_set_sha256, hash);
  }
  EXPECT_EQ(print_limits((folder_ / "built-in.toml").string()).output, built_in_);  // a fixed point
}

TEST_F(LimitSets, ATightenedLimitFailsExactlyItsLinesOnTheConsoleAndInTheStore) {
  // The positive gain's upper limit below what a healthy board gives, the smallest
  // residual of the 5 V range above it, and a guard band that narrows a line it leaves passing.
  write("tight.toml",
        "name = \"tight 1\"\n"
        "[[limit]]\ngroup = \"offset DAC\"\nname = \"Offset DAC POS Gain\"\nhigh = 3000.0\nunit = \"lsb/v\"\n"
        "[[limit]]\ngroup = \"output\"\nname = \"5V SE Linearity\"\nordinal = 2\nlow = 0.0\n"
        "[[limit]]\ngroup = \"ADC\"\nname = \"ADC Low Gain Offset\"\nguard = 50\n");
  SplitRun run = diagnostics_in("tight", EVERY_LINE, (folder_ / "tight.toml").string());
  ASSERT_EQ(run.status, 0) << run.error;

  // The console: the same text but for those lines, their groups' verdicts and the run's.
  std::vector<std::string> expected = lines_of(baseline_.output);
  std::vector<std::string> got = lines_of(run.output);
  ASSERT_EQ(got.size(), expected.size());
  const std::map<std::string, std::string> changed = {
      {"Offset DAC POS Gain", "[+2.965e+03,+3.000e+03] F lsb/v  "},
      {"ADC Low Gain Offset", "[-2.600e+03,+2.600e+03] P lsb    "},
  };
  int linearity_5v = 0;
  bool first_group = true;
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::string want = expected[i];
    // Names are padded to 28 columns, so the search for the last non-blank goes backwards from
    // column 27: "Offset DAC POS Gain" ends at 18 and gives 19 characters. If there is nothing but
    // blanks, npos + 1 wraps to 0 and the name is empty.
    std::string name = want.substr(0, want.find_last_not_of(' ', 27) + 1);
    // The first 40 characters are the name, the measured value and the blanks after them, which
    // new limits do not alter. The part from the bracket on is replaced. The gain keeps its lower
    // limit, because its entry sets just the upper one.
    if (changed.count(name) != 0) want = want.substr(0, 40) + changed.at(name);
    // The counter moves only on lines of this name, as the left side is tested first, so the edit
    // lands on the second of them, the one the entry picks with its ordinal.
    if (name == "5V SE Linearity" && ++linearity_5v == 2) want = want.substr(0, 40) + "[+0.000e+00,+2.000e-05] F v      ";
    // The offset DAC group runs first, so its verdict is the first one in the text. The flag
    // leaves the verdicts of later groups as they were.
    if (want == "    TEST PASSED" && first_group) {  // the offset DAC group's
      want = "    TEST FAILED";
      first_group = false;
    }
    if (want == "BASIC TESTING HAS PASSED") want = "BASIC TESTING HAS FAILED, BOARD MAY NEED REPAIR";
    EXPECT_EQ(got[i], want) << "line " << i + 1;
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), "    TEST FAILED"), 1);

  // The store: those lines failed with the limits that judged them, and only those.
  std::vector<RunRecord> runs = resultstest::stored_runs("tight/data/results.sqlite");
  ASSERT_EQ(runs.size(), 2u);
  std::vector<std::string> failed;
  for (const RunRecord& stored : runs) {
    EXPECT_EQ(stored.limit_set, "tight 1");
    EXPECT_NE(stored.limit_set_sha256, baseline_runs_[0].limit_set_sha256);
    // Both runs fail, for different reasons: the basic run by the gain line, the output run by the
    // second 5V SE linearity line, although the output tests print no verdict of their own.
    EXPECT_EQ(stored.verdict, "fail");
    for (const ResultLine& line : stored.lines) {
      // The occurrence number tells apart lines that share a name. The list is collected in stored
      // order and compared whole below, so one more or one fewer failure is noticed.
      if (!line.passed) failed.push_back(line.name + " #" + std::to_string(line.occurrence));
      if (line.name == "Offset DAC POS Gain") {
        EXPECT_EQ(line.high, 3000.0);
      }
      if (line.name == "5V SE Linearity" && line.occurrence == 2) {
        EXPECT_EQ(line.low, 0.0);
      }
      if (line.name == "ADC Low Gain Offset") {
        // The store keeps the window after the guard, 2650 - 50 = 2600 on either side. The printed
        // set further down keeps 2650 and the guard of 50 as separate entries, so reading it back
        // does not narrow the window twice.
        EXPECT_EQ(std::make_pair(line.low, line.high), std::make_pair(-2600.0, 2600.0));
      }
    }
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"Offset DAC POS Gain #1", "5V SE Linearity #2"}));

  // The set as it judged, written out, reads back as itself.
  SplitRun printed = print_limits((folder_ / "tight.toml").string());
  EXPECT_NE(printed.output.find("name = \"ADC Low Gain Offset\"\nordinal = 1\nlow = -2650.0\nhigh = 2650.0\n"
                                "guard = 50.0\nunit = \"lsb\"\n"),
            std::string::npos);
  write("tight-again.toml", printed.output);
  // Printing the re-read set must give the same text, which covers the changed limits, the guard
  // and the set's name.
  EXPECT_EQ(print_limits((folder_ / "tight-again.toml").string()).output, printed.output);
}

TEST_F(LimitSets, ChangingOneLimitChangesTheHashAndRenamingASetDoesNot) {
  std::string one_change = built_in_;
  const std::string from = "name = \"Attenuator 0.50 Gain\"\nordinal = 1\nlow = 0.495\n";
  // Makes sure the text to be replaced is there, since std::string::replace throws when given npos
  // as its position.
  ASSERT_NE(one_change.find(from), std::string::npos);
  one_change.replace(one_change.find(from), from.size(), "name = \"Attenuator 0.50 Gain\"\nordinal = 1\nlow = 0.4951\n");
  std::string renamed = built_in_;
  // The 17 characters are the length of name = "built-in" with its quotes. The first match is the
  // set's own name, so the limits stay as they are.
  renamed.replace(renamed.find("name = \"built-in\""), 17, "name = \"line 4\"");
  write("one.toml", one_change);
  write("renamed.toml", renamed);
  // A basic run is enough here. The hash belongs to the whole set, so it can be compared with the
  // baseline's even though the output lines are not judged.
  ASSERT_EQ(diagnostics_in("one", "7\n99\n", (folder_ / "one.toml").string()).status, 0);
  ASSERT_EQ(diagnostics_in("renamed", "7\n99\n", (folder_ / "renamed.toml").string()).status, 0);
  std::vector<RunRecord> one = resultstest::stored_runs("one/data/results.sqlite");
  std::vector<RunRecord> same = resultstest::stored_runs("renamed/data/results.sqlite");
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(same.size(), 1u);
  // This file still calls itself "built-in", as the JSON check below shows, so the changed limit
  // can be told from the hash but not from the name.
  EXPECT_NE(one[0].limit_set_sha256, baseline_runs_[0].limit_set_sha256);
  EXPECT_EQ(one[0].limit_set_sha256.size(), 64u);
  EXPECT_EQ(same[0].limit_set, "line 4");
  EXPECT_EQ(same[0].limit_set_sha256, baseline_runs_[0].limit_set_sha256);

  // The exports name the set and its hash.
  fs::current_path("one");
  testsupport::ProcessResult json = resultstest::benchresults("export " + one[0].id + " --format json");
  testsupport::ProcessResult junit = resultstest::benchresults("export " + one[0].id + " --format junit");
  testsupport::ProcessResult show = resultstest::benchresults("show " + one[0].id);
  fs::current_path(folder_);
  EXPECT_NE(json.output.find("\"limit_set\": {\n    \"name\": \"built-in\",\n    \"sha256\": \"" +
                             one[0].limit_set_sha256 + "\"\n  }"),
            std::string::npos)
      << json.output.substr(0, 2000);
  EXPECT_NE(junit.output.find("<property name=\"limit_set_sha256\" value=\"" + one[0].limit_set_sha256 + "\"/>"),
            std::string::npos);
  EXPECT_NE(show.output.find("limit set built-in  sha256 " + one[0].limit_set_sha256 + "\n"), std::string::npos);
}

// A file that cannot judge names its entry and starts nothing: no run, no store.
TEST_F(LimitSets, ABadFileIsRefusedNamingItsEntryBeforeAnythingRuns) {
  // An entry that is valid so far and ends in a line break, so a case can append the one key that
  // spoils it.
  const std::string gain = "[[limit]]\ngroup = \"offset DAC\"\nname = \"Offset DAC POS Gain\"\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // after "limit set FILE: "
  };
  // Entries are numbered from 1 in file order, and a limit that an entry leaves out comes from the
  // built-in set. So a low of 0.001 collides with the built-in high of 0.000525, in the second
  // entry because the first is sound. A guard of 200 takes 400 from a window just 312.1 wide,
  // 2964.7 to 3276.8, and leaves nothing.
  const std::vector<Case> cases = {
      {"unknown line", "name = \"x\"\n[[limit]]\ngroup = \"offset DAC\"\nname = \"Offset DAC POS Gian\"\nlow = 1\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gian\"): no such line among the limits (benchrun --print-limits "
       "lists them)"},
      {"line in another group", "name = \"x\"\n[[limit]]\ngroup = \"ADC\"\nname = \"Offset DAC POS Gain\"\n",
       "limit 1 (\"ADC\", \"Offset DAC POS Gain\"): no such line among the limits (benchrun --print-limits lists them)"},
      {"ordinal beyond the line's", "name = \"x\"\n" + gain + "ordinal = 2\nlow = 1\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\", ordinal 2): no such line among the limits (benchrun "
       "--print-limits lists them)"},
      {"low above high", "name = \"x\"\n" + gain + "[[limit]]\ngroup = \"output\"\nname = \"10V SE Accuracy\"\nlow = 0.001\n",
       "limit 2 (\"output\", \"10V SE Accuracy\"): low 0.001 is above high 0.000525"},
      {"another unit", "name = \"x\"\n" + gain + "unit = \"v/v\"\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\"): unit \"v/v\" is not the line's \"lsb/v\""},
      {"guard band wider than the window", "name = \"x\"\n" + gain + "guard = 200\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\"): guard 200 leaves nothing between low 2964.7 and high 3276.8"},
      {"negative guard band", "name = \"x\"\n" + gain + "guard = -1\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\"): guard is below 0"},
      {"not a finite number", "name = \"x\"\n" + gain + "low = -inf\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\"): low is not a finite number"},
      {"a number as text", "name = \"x\"\n" + gain + "low = \"1\"\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\"): low is not a number"},
      {"unknown key", "name = \"x\"\n" + gain + "lo = 1\n",
       "limit 1 (\"offset DAC\", \"Offset DAC POS Gain\"): unknown key 'lo'"},
      {"the same line twice", "name = \"x\"\n" + gain + gain,
       "limit 2 (\"offset DAC\", \"Offset DAC POS Gain\"): its line is named by an earlier entry too"},
      {"no name", gain, "the set has no name (name = \"...\")"},
      {"not TOML", "name = \"x\"\n[[limit]\n", "line 2: "},
  };
  for (const Case& c : cases) {
    write("bad.toml", c.text);
    std::string path = (folder_ / "bad.toml").string();
    std::string message = "limit set " + path + ": " + c.message;
    SplitRun run = testsupport::run_split({BENCHSIM_PATH, "--", BENCHRUN_PATH, "-b", "0", "--unit", "SN-1", "--plan", "basic"},
                                          "", settings(path));
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.output, "") << c.what;
    // Searching backwards from position 0 tests whether the text starts with the message. The rest
    // is left open, since for broken TOML the expected text stops after the line number and the
    // note that nothing was run comes last.
    EXPECT_EQ(run.error.rfind("benchsource: benchrun: " + message, 0), 0u) << c.what << "\n" << run.error;
    EXPECT_NE(run.error.find("; nothing was run\n"), std::string::npos) << c.what;
    // Run in the test's own folder, so the check for data at the end of the loop covers both
    // programs. They refuse the same file with different statuses, 2 for benchrun and 3 for the
    // interactive tool.
    SplitRun tool = diagnostics_in(".", EVERY_LINE, path);
    EXPECT_EQ(tool.status, 3) << c.what;
    EXPECT_EQ(tool.output, "") << c.what;
    EXPECT_EQ(tool.error.rfind("benchsource: " + message, 0), 0u) << c.what << "\n" << tool.error;
    EXPECT_EQ(print_limits(path).status, 2) << c.what;
    EXPECT_FALSE(fs::exists("data")) << c.what;
  }
  // Switches that judge nothing do not read the set.
  SplitRun listing = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-a"}, "",
                                            settings((folder_ / "bad.toml").string()));
  // bad.toml still holds the last case, which is not even TOML, so success here shows that the
  // file was not parsed.
  EXPECT_EQ(listing.status, 0) << listing.error;
  EXPECT_EQ(listing.error.find("limit set"), std::string::npos);
  SplitRun missing = print_limits((folder_ / "nowhere.toml").string());
  // A file that cannot be opened is refused with the same status as one with bad content. The
  // message is compared whole, as it holds no parser text.
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.error, "benchsource: benchrun: limit set " + (folder_ / "nowhere.toml").string() +
                               ": cannot be read; nothing was run\n");
}

}  // namespace
