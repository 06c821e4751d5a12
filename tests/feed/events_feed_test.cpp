// The run-event feed, through the paths a user runs: benchtool under benchsim with
// BENCHSOURCE_EVENTS set, the feed read back as a station reads it. What the feed tells
// must be what the console printed, what the CSV files hold and what the store recorded,
// every line must validate against share/events.schema.json, and a feed that cannot be
// opened or whose reader stops must leave the run as it is without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "feed/json_text.h"
#include "support/files.h"
#include "support/process.h"
#include "support/results_session.h"
#include "support/stderr_run.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_file;
using namespace resultstest;

namespace {

const char* const EVENTS = "BENCHSOURCE_EVENTS";
const std::set<std::string> KNOWN_EVENTS = {"session",     "bench",     "run_begin", "group_begin", "reading", "line",
                                            "sweep_begin", "sweep_row", "group_end", "run_end"};
// The events that belong to a run and carry its id; the bench's facts are the process's.
const std::set<std::string> RUN_EVENTS = {"run_begin", "group_begin", "reading",   "line",
                                          "sweep_begin", "sweep_row", "group_end", "run_end"};

std::vector<json> parsed(const std::string& feed) {
  std::vector<json> events;
  for (const std::string& line : lines_of(feed)) events.push_back(json::parse(line));
  return events;
}

std::vector<std::string> tool_argv(const std::string& sim_options) {
  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : words(sim_options)) argv.push_back(word);
  for (const char* word : {"--", BENCHTOOL_PATH, "-b", "0"}) argv.push_back(word);
  return argv;
}

// Checks every line of the files against the schema with Python's jsonschema: one
// verdict per line, "ok" or "invalid: why". The lines are read as strict UTF-8.
const char* const VALIDATE = R"(
import json, sys
from jsonschema.validators import validator_for
schema = json.load(open(sys.argv[1], encoding="utf-8"))
checker = validator_for(schema)
checker.check_schema(schema)
validator = checker(schema)
for path in sys.argv[2:]:
    for line in open(path, encoding="utf-8", newline="\n"):
        errors = sorted(validator.iter_errors(json.loads(line)), key=lambda e: list(e.path))
        print("ok" if not errors else "invalid: " + errors[0].message)
)";

std::vector<std::string> schema_verdicts(const std::vector<std::string>& paths) {
  std::string python = JSONSCHEMA_PYTHON;
  if (python.empty()) {
    ADD_FAILURE() << "no python3 with jsonschema was found at configure time (scripts/deps.sh installs python3-jsonschema)";
    return {};
  }
  std::vector<std::string> argv = {python, "-c", VALIDATE, EVENTS_SCHEMA_PATH};
  argv.insert(argv.end(), paths.begin(), paths.end());
  testsupport::ProcessResult checked = testsupport::run_process(argv);
  EXPECT_EQ(checked.status, 0) << checked.output;
  return lines_of(checked.output);
}

void expect_schema_valid(const std::string& path, std::size_t line_count) {
  std::vector<std::string> verdicts = schema_verdicts({path});
  EXPECT_EQ(verdicts, std::vector<std::string>(line_count, "ok"));
}

ResultLine result_line_of(const json& event) {
  ResultLine line;
  line.name = event["name"].get<std::string>();
  line.value = event["value"].get<double>();
  line.low = event["low"].get<double>();
  line.high = event["high"].get<double>();
  line.unit = event["unit"].get<std::string>();
  line.passed = event["passed"].get<bool>();
  return line;
}

// A sweep's rows as its CSV file writes them.
std::string as_csv(const json& columns, const std::vector<json>& rows) {
  std::string text;
  for (std::size_t c = 0; c < columns.size(); ++c) text += (c == 0 ? "" : ",") + columns[c]["name"].get<std::string>();
  text += "\n";
  char number[64];
  for (const json& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::snprintf(number, sizeof number, c + 1 < row.size() ? "%12.9f," : "%12.9f\n", row[c].get<double>());
      text += number;
    }
  }
  return text;
}

// Each run's record as docs/events.md rebuilds it: its lines are the line events, its
// sweeps the sweep_begin events with their rows, the bench's facts the latest bench
// events before its run_end. Keyed by run id.
std::map<std::string, json> records_of(const std::vector<json>& events) {
  std::map<std::string, json> records;
  json bench = {{"instrument", -1}, {"firmware", json::object()}, {"meter", ""}};
  json run;
  for (const json& event : events) {
    const std::string kind = event["event"];
    if (kind == "bench") {
      for (const char* fact : {"instrument", "firmware", "meter"}) {
        if (event.contains(fact)) bench[fact] = event[fact];
      }
    } else if (kind == "run_begin") {
      run = {{"id", event["run"]},         {"started", event["started"]},   {"station", event["station"]},
             {"operator", event["operator"]}, {"unit", event["unit"]},         {"software", event["software"]},
             {"kind", event["kind"]},       {"selector", event["selector"]}, {"lines", json::array()},
             {"sweeps", json::array()},     {"limit_set", event["limit_set"]}, {"plan", event["plan"]},
             {"meter_asset", event["meter_asset"]}, {"decision_rule", event["decision_rule"]}};
    } else if (kind == "line") {
      json line = {{"position", event["position"]}, {"occurrence", event["ordinal"]}, {"group", event["group"]},
                   {"name", event["name"]},         {"value", event["value"]},        {"low", event["low"]},
                   {"high", event["high"]},         {"unit", event["unit"]},          {"passed", event["passed"]},
                   {"sweep", static_cast<int>(run["sweeps"].size()) - 1}};
      for (const char* decided : {"uncertainty", "decision"}) {
        if (event.contains(decided)) line[decided] = event[decided];
      }
      run["lines"].push_back(line);
    } else if (kind == "sweep_begin") {
      json sweep = {{"group", event["group"]}, {"name", event["name"]}, {"columns", json::array()},
                    {"units", json::array()},  {"points", json::array()}};
      for (const json& column : event["columns"]) {
        sweep["columns"].push_back(column["name"]);
        sweep["units"].push_back(column["unit"]);
      }
      run["sweeps"].push_back(sweep);
    } else if (kind == "sweep_row") {
      run["sweeps"][event["sweep"].get<std::size_t>()]["points"].push_back(event["values"]);
    } else if (kind == "run_end") {
      run["ended"] = event["ended"];
      run["verdict"] = event["verdict"];
      run["instrument"] = bench["instrument"];
      run["firmware"] = bench["firmware"];
      run["meter"] = bench["meter"];
      records[run["id"].get<std::string>()] = run;
    }
  }
  return records;
}

// Each test in a fresh working folder, where data/ is not there yet.
class EventFeed : public ResultsRecording {};

struct BoardCase {
  const char* name;
  const char* sim_options;
  const char* basic_verdict;
};

void PrintTo(const BoardCase& board, std::ostream* out) { *out << board.name; }

class FeedOfBoard : public ResultsRecording, public ::testing::WithParamInterface<BoardCase> {};

// A basic run and an output run (selector 10) in one session, the feed to a file.
TEST_P(FeedOfBoard, TellsWhatTheConsoleTheCsvFilesAndTheStoreHold) {
  const BoardCase& board = GetParam();
  const std::string feed_path = (folder_ / "events.jsonl").string();
  testsupport::ProcessResult session =
      diagnostics(board.sim_options, "7\n8,10\n99\n", {{EVENTS, feed_path}, {"BENCHSOURCE_UNIT", "SN-0042"}});
  ASSERT_EQ(session.status, 0);
  const std::string feed = read_file(feed_path);
  ASSERT_FALSE(feed.empty());
  ASSERT_EQ(feed.back(), '\n');
  const std::vector<json> events = parsed(feed);

  // The envelope: format 1, numbered from 0 without a gap (nothing dropped), the run's
  // id on every event of a run and only there.
  std::string run_id;
  std::vector<std::string> run_ids;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& event = events[i];
    const std::string kind = event["event"];
    SCOPED_TRACE(event.dump());
    EXPECT_EQ(event["v"], 1);
    EXPECT_EQ(event["seq"], i);
    EXPECT_TRUE(KNOWN_EVENTS.count(kind));
    if (kind == "run_begin") {
      run_id = event["run"].get<std::string>();
      run_ids.push_back(run_id);
    }
    if (RUN_EVENTS.count(kind)) {
      EXPECT_EQ(event.value("run", ""), run_id);
    } else {
      EXPECT_FALSE(event.contains("run"));
    }
    if (kind == "run_end") {
      EXPECT_EQ(event["dropped"], 0);
      run_id.clear();
    }
  }
  ASSERT_EQ(run_ids.size(), 2u);
  EXPECT_EQ(events.front()["event"], "session");
  EXPECT_EQ(events.front()["program"], "benchtool");

  // Every result line the console printed, in order, as the line events print.
  std::vector<std::string> printed;
  for (const json& event : events) {
    if (event["event"] == "line") printed.push_back(as_printed(result_line_of(event)));
  }
  EXPECT_EQ(printed, console_result_lines(session.output));
  ASSERT_FALSE(printed.empty());

  // Each group takes the readings its plan is due, numbered from 0, each told.
  int groups = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["event"] != "group_begin") continue;
    ++groups;
    const json& begin = events[i];
    const std::string group = begin["group"];
    SCOPED_TRACE(group);
    std::int64_t readings = 0;
    std::size_t end = i + 1;
    for (; end < events.size() && events[end]["event"] != "group_end"; ++end) {
      const json& event = events[end];
      EXPECT_NE(event["event"], "group_begin");
      if (event["event"] != "reading") continue;
      EXPECT_EQ(event["group"], group);
      EXPECT_EQ(event["due"], begin["due"]);
      EXPECT_EQ(event["index"], readings);
      ++readings;
    }
    ASSERT_LT(end, events.size());
    const json& finish = events[end];
    EXPECT_EQ(finish["group"], group);
    EXPECT_GT(begin["due"].get<std::int64_t>(), 0);
    EXPECT_EQ(finish["due"], begin["due"]);
    EXPECT_EQ(finish["readings"], finish["due"]);
    EXPECT_EQ(readings, finish["due"].get<std::int64_t>());
  }
  EXPECT_EQ(groups, 6);

  // Every sweep named like a CSV file holds the file's rows, and every file is one.
  std::map<int, json> columns;
  std::map<int, std::vector<json>> rows;
  std::map<std::string, int> sweep_of_file;
  for (const json& event : events) {
    if (event["event"] == "run_begin") {
      columns.clear();
      rows.clear();
      sweep_of_file.clear();
    } else if (event["event"] == "sweep_begin") {
      const int sweep = event["sweep"].get<int>();
      columns[sweep] = event["columns"];
      const std::string name = event["name"];
      if (name.rfind("data/test_output_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".csv") {
        sweep_of_file[name] = sweep;
      }
    } else if (event["event"] == "sweep_row") {
      const int sweep = event["sweep"].get<int>();
      ASSERT_EQ(event["values"].size(), columns.at(sweep).size());
      rows[sweep].push_back(event["values"]);
    } else if (event["event"] == "run_end" && !sweep_of_file.empty()) {
      break;  // the output run's sweeps are the files'
    }
  }
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator("data")) {
    if (entry.path().extension() == ".csv") files.insert("data/" + entry.path().filename().string());
  }
  EXPECT_EQ(files.size(), 9u);
  std::set<std::string> swept;
  for (const auto& entry : sweep_of_file) swept.insert(entry.first);
  EXPECT_EQ(swept, files);
  for (const auto& [name, sweep] : sweep_of_file) {
    EXPECT_EQ(as_csv(columns.at(sweep), rows[sweep]), read_file(name)) << name;
  }

  // The record each run's events rebuild is the one the store keeps.
  std::map<std::string, json> records = records_of(events);
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& id : run_ids) {
    SCOPED_TRACE(id);
    testsupport::ProcessResult exported = benchresults("export --format json " + id);
    json stored = json::parse(exported.output);
    EXPECT_EQ(records.at(id), stored);
  }
  EXPECT_EQ(records.at(run_ids[0])["verdict"], board.basic_verdict);
  EXPECT_EQ(records.at(run_ids[0])["unit"], "SN-0042");

  expect_schema_valid(feed_path, events.size());
}

INSTANTIATE_TEST_SUITE_P(Boards, FeedOfBoard,
                         ::testing::Values(BoardCase{"healthy", "", "pass"},
                                           BoardCase{"minor_gain", "--fault minor-gain", "fail"},
                                           BoardCase{"attenuator_tolerance", "--fault attenuator-tolerance", "fail"}),
                         [](const auto& board) { return std::string(board.param.name); });

// The schema has teeth: real lines broken in the ways a writer could break them are
// refused, what a later version may add (fields, events) is let through, and the
// documented example is valid.
TEST_F(EventFeed, SchemaRefusesBrokenLinesAndTakesAdditionsAndTheDocumentedExample) {
  const std::string feed_path = (folder_ / "events.jsonl").string();
  ASSERT_EQ(diagnostics("", "7\n99\n", {{EVENTS, feed_path}}).status, 0);
  std::map<std::string, json> first;
  for (const json& event : parsed(read_file(feed_path))) first.emplace(event["event"].get<std::string>(), event);
  ASSERT_EQ(first.size(), KNOWN_EVENTS.size());

  const json removed(json::value_t::discarded);
  struct Change {
    const char* event;
    const char* field;
    json value;  // discarded: the field removed
    bool valid;
  };
  const Change changes[] = {
      {"line", "passed", removed, false},
      {"line", "passed", "yes", false},
      {"line", "value", removed, false},
      {"line", "ordinal", 0, false},
      {"reading", "value", "1.0", false},
      {"reading", "index", -1, false},
      {"reading", "run", removed, false},
      {"run_begin", "kind", "nightly", false},
      {"run_begin", "started", "2027-01-02 10:50:24", false},
      {"run_end", "verdict", "maybe", false},
      {"run_end", "dropped", removed, false},
      {"group_end", "readings", 1.5, false},
      {"sweep_begin", "columns", json::array({json::object({{"name", "X"}})}), false},
      {"sweep_row", "values", json::array({1, "2"}), false},
      {"session", "program", removed, false},
      {"bench", "firmware", json::object({{"firmware", "1.0"}}), false},
      {"group_begin", "v", 2, false},
      {"group_begin", "time", "2027-01-02T10:50:24Z", false},
      {"group_begin", "seq", "4", false},
      {"group_begin", "run", "not-a-uuid", false},
      {"reading", "value", nullptr, true},  // a dead meter's reading
      {"sweep_row", "values", json::array({1, nullptr}), true},
      {"line", "later_field", "ignored", true},
      {"run_end", "event", "run_paused", true},  // an event a later version may add
  };
  std::ofstream out(folder_ / "changed.jsonl", std::ios::binary);
  std::vector<std::string> expected;
  for (const Change& change : changes) {
    json line = first.at(change.event);
    if (change.value.is_discarded()) {
      line.erase(change.field);
    } else {
      line[change.field] = change.value;
    }
    out << line.dump() << "\n";
    expected.push_back(change.valid ? "ok" : "invalid");
  }
  // The documented example's lines come after the changed ones, and are all valid.
  const std::string docs = read_file((fs::path(EVENTS_SCHEMA_PATH).parent_path().parent_path() / "docs" / "events.md").string());
  const std::size_t example = docs.find("\n```json\n");
  ASSERT_NE(example, std::string::npos);
  for (const std::string& line : lines_of(docs.substr(example + 9, docs.find("\n```\n", example + 9) - example - 9))) {
    out << line << "\n";
    expected.push_back("ok");
  }
  ASSERT_GT(expected.size(), std::size(changes) + 5);
  out.close();
  std::vector<std::string> verdicts = schema_verdicts({(folder_ / "changed.jsonl").string()});
  ASSERT_EQ(verdicts.size(), expected.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i].substr(0, verdicts[i].find(':')), expected[i])
        << (i < std::size(changes) ? std::string(changes[i].event) + "." + changes[i].field : "the example") << ": "
        << verdicts[i];
  }
}

// The operator's bytes as they are: valid UTF-8 kept, control characters escaped, each
// byte that is not UTF-8 as \udcXX.
TEST_F(EventFeed, SettingsThatAreNotUtf8ComeOutSurrogateEscaped) {
  const std::string feed_path = (folder_ / "events.jsonl").string();
  testsupport::ProcessResult session = diagnostics("", "8,3\n99\n",
                                                   {{EVENTS, feed_path},
                                                    {"BENCHSOURCE_UNIT", "SN\xff\xfe-\xc3\xa9\x01"},
                                                    {"BENCHSOURCE_OPERATOR", "op\xe2\x82\xac\xe2\x82"},
                                                    {"BENCHSOURCE_STATION", "st\xc0\xaf\"\\"}});
  ASSERT_EQ(session.status, 0);
  const std::string feed = read_file(feed_path);
  std::string begin;
  for (const std::string& line : lines_of(feed)) {
    if (line.find("\"event\":\"run_begin\"") != std::string::npos) begin = line;
  }
  EXPECT_NE(begin.find(R"("unit":"SN\udcff\udcfe-)" "\xc3\xa9" R"(\u0001")"), std::string::npos) << begin;
  EXPECT_NE(begin.find(R"("station":"st\udcc0\udcaf\"\\")"), std::string::npos) << begin;
  EXPECT_NE(begin.find(R"("operator":"op)" "\xe2\x82\xac" R"(\udce2\udc82")"), std::string::npos) << begin;
  expect_schema_valid(feed_path, lines_of(feed).size());
}

// json_append_text on the byte strings an instrument could send.
TEST(JsonText, EscapesEveryByteThatIsNotUtf8AsPythonsSurrogateescape) {
  struct Case {
    std::string_view bytes;
    const char* json_text;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"quote\" back\\slash /", R"("quote\" back\\slash /")"},
      {"\x01\t\n\r\x1f\x7f", R"("\u0001\u0009\u000a\u000d\u001f\u007f")"},
      {"nul\0in"sv, R"("nul\u0000in")"},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // 2, 3, 4 bytes
      {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf",
       "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},  // the edges: U+0080 .. U+10FFFF
      {"\xc0\xaf \xc1\xbf", R"("\udcc0\udcaf \udcc1\udcbf")"},           // overlong 2 bytes
      {"\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},                        // overlong 3 bytes
      {"\xf0\x80\x80\xaf", R"("\udcf0\udc80\udc80\udcaf")"},              // overlong 4 bytes
      {"\xed\xa0\x80\xed\xbf\xbf", R"("\udced\udca0\udc80\udced\udcbf\udcbf")"},  // surrogates
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},              // beyond U+10FFFF
      {"\xf5\xfe\xff", R"("\udcf5\udcfe\udcff")"},                        // never in UTF-8
      {"a\x80z\xbf", R"("a\udc80z\udcbf")"},                              // lone continuations
      {"\xe2\x82", R"("\udce2\udc82")"},                                  // truncated at the end
      {"\xe2\x82z\xf0\x9f\x98", R"("\udce2\udc82z\udcf0\udc9f\udc98")"},  // truncated before more
      {"\xc3\xc3\xa9", "\"\\udcc3\xc3\xa9\""},                            // a lead byte, then a whole one
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")"},  // a full 32-byte field
  };
  std::string all;
  std::string hex_expected;
  for (const Case& c : cases) {
    std::string out = "kept:";
    json_append_text(out, c.bytes);
    EXPECT_EQ(out, std::string("kept:") + c.json_text) << testing::PrintToString(std::string(c.bytes));
    all += out.substr(5) + "\n";
    for (unsigned char byte : c.bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      hex_expected += hex;
    }
    hex_expected += "\n";
  }

  // Python's json with surrogateescape gives every string's bytes back.
  std::string python = JSONSCHEMA_PYTHON;
  ASSERT_FALSE(python.empty()) << "no python3 with jsonschema was found at configure time";
  testsupport::InFreshFolder folder("json_text_test");
  std::ofstream("texts.jsonl", std::ios::binary) << all;
  testsupport::ProcessResult decoded = testsupport::run_process(
      {python, "-c",
       "import json\n"
       "for line in open('texts.jsonl', encoding='utf-8', newline='\\n'):\n"
       "    print(json.loads(line).encode('utf-8', 'surrogateescape').hex())\n"});
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.output, hex_expected);
}

TEST(JsonText, NumbersReadBackToTheSameDoubleAndNonFiniteIsNull) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},         {-0.0, "-0"},           {1568.0, "1568"},
      {0.1, "0.1"},       {-9.99857, "-9.99857"}, {3119.6700474558834, "3119.6700474558834"},
      {1e-300, "1e-300"}, {NAN, "null"},          {-INFINITY, "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    json_append_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  json_append_integer(out, -9007199254740993);
  EXPECT_EQ(out, "-9007199254740993");
}

// BENCHSOURCE_EVENTS that cannot be opened: one line on standard error, and the run's
// console output and exit status are those of a run without a feed.
TEST_F(EventFeed, FeedThatCannotBeOpenedLeavesTheRunAsWithoutIt) {
  const std::vector<std::string> argv = tool_argv("");
  testsupport::SplitRun plain = testsupport::run_split(argv, "7\n99\n", {{EVENTS, ""}});
  ASSERT_EQ(plain.status, 0);
  struct Case {
    const char* where;
    const char* why;
  };
  const Case cases[] = {
      {"/nonexistent/x", "No such file or directory"},
      {"fd:1000", "Bad file descriptor"},
      {"fd:3x", "not a descriptor number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    testsupport::SplitRun run = testsupport::run_split(argv, "7\n99\n", {{EVENTS, c.where}});
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(run.output, plain.output);
    EXPECT_EQ(run.error, std::string("benchsource: events: cannot open ") + c.where + " (" + c.why +
                             "); no events are written\n" + plain.error);
  }
}

// A pipe for the feed: the child gets its write end as descriptor FEED_FD, open across exec.
constexpr int FEED_FD = 9;
int feed_write_end = -1;

void place_feed(int fd) {
  if (fd == FEED_FD) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, FEED_FD);  // the copy is open across exec
  }
}

void give_feed_to_child() { place_feed(feed_write_end); }

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) close(write);
    write = -1;
  }
};

const std::string FEED_SETTING = "fd:" + std::to_string(FEED_FD);
// A basic run and three output runs: more events than the queue, a batch in the writer's
// hands and the pipe can hold together, however the threads are scheduled.
const char* const RUNS = "7\n8,10\n8,10\n8,10\n";
constexpr int RUN_COUNT = 4;

// A reader that holds the pipe open and never reads: the run ends as without a feed, and
// standard error says that events were dropped.
TEST_F(EventFeed, ReaderThatNeverReadsDoesNotStallTheRun) {
  const std::vector<std::string> argv = tool_argv("");
  const std::string input = std::string(RUNS) + "99\n";
  testsupport::SplitRun plain = testsupport::run_split(argv, input, {{EVENTS, ""}});
  ASSERT_EQ(plain.status, 0);

  Pipe feed;
  ASSERT_GE(feed.read, 0);
  feed_write_end = feed.write;
  testsupport::SplitRun run = testsupport::run_split(argv, input, {{EVENTS, FEED_SETTING}}, give_feed_to_child);
  EXPECT_EQ(run.status, plain.status);
  EXPECT_EQ(run.output, plain.output);
  const std::string dropping = "benchsource: events: the reader of " + FEED_SETTING +
                               " is not keeping up; events are dropped (each run's end counts them)\n";
  const std::string left = "benchsource: events: the reader of " + FEED_SETTING + " did not take the last events; ";
  std::vector<std::string> said = lines_of(run.error);
  ASSERT_EQ(said.size(), lines_of(plain.error).size() + 2) << run.error;
  EXPECT_EQ(said[0] + "\n", dropping);
  EXPECT_EQ(said[1].rfind(left, 0), 0u) << said[1];
  EXPECT_EQ(said[1].substr(said[1].size() - 8), " dropped");
}

// Runs benchtool under benchsim with the feed on a pipe, its input and output on pipes too.
class PipedSession {
 public:
  explicit PipedSession(const std::string& error_path) {
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input_.read, STDIN_FILENO);
      dup2(output_.write, STDOUT_FILENO);
      int error = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(error, STDERR_FILENO);
      place_feed(feed_.write);
      setenv(EVENTS, FEED_SETTING.c_str(), 1);
      std::vector<std::string> argv = tool_argv("");
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    input_.close_read();
    output_.close_write();
    feed_.close_write();
  }
  ~PipedSession() {
    if (pid_ > 0) wait_status();
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(input_.write, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void end_input() { input_.close_write(); }
  // Reads the console until it has printed `text` `count` times; false at its end before.
  bool read_output_until(const std::string& text, int count) {
    for (;;) {
      int seen = 0;
      for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      if (!read_some(output_.read, output)) return false;
    }
  }
  // Reads the feed and the console to their ends.
  void read_to_end() {
    pollfd fds[2] = {{feed_.read, POLLIN, 0}, {output_.read, POLLIN, 0}};
    std::string* into[2] = {&feed, &output};
    int open_count = 2;
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0 && fds[i].revents != 0 && !read_some(fds[i].fd, *into[i])) {
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  int wait_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string output;
  std::string feed;

 private:
  static bool read_some(int fd, std::string& into) {
    char buffer[1 << 16];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  }
  Pipe input_, output_, feed_;
  pid_t pid_ = -1;
};

// A reader that starts only once the runs are over, then reads to the end: the runs'
// begin and end lines are all there, each run's end counts the events it lost, and the
// numbers' gaps within each run are exactly those.
TEST_F(EventFeed, ReaderThatStartsLateFindsEachRunsDropsCounted) {
  const std::string error_path = (folder_ / "stderr.txt").string();
  PipedSession session(error_path);
  session.type(RUNS);
  ASSERT_TRUE(session.read_output_until("\nEnter Command\n", 1 + RUN_COUNT)) << session.output;  // the runs are over
  session.type("99\n");
  session.end_input();
  session.read_to_end();
  EXPECT_EQ(session.wait_status(), 0);
  EXPECT_EQ(console_result_lines(session.output).size(), 53u + 3 * 32u);

  ASSERT_FALSE(session.feed.empty());
  ASSERT_EQ(session.feed.back(), '\n');
  const std::vector<json> events = parsed(session.feed);
  std::int64_t dropped = 0;
  std::int64_t begin_seq = -1;
  std::int64_t gaps = 0;
  std::int64_t last_seq = -1;
  int runs = 0;
  for (const json& event : events) {
    std::int64_t seq = event["seq"];
    EXPECT_GT(seq, last_seq);
    if (begin_seq >= 0) gaps += seq - last_seq - 1;
    last_seq = seq;
    if (event["event"] == "run_begin") {
      begin_seq = seq;
      gaps = 0;
    } else if (event["event"] == "run_end") {
      ++runs;
      EXPECT_EQ(event["dropped"], gaps) << event.dump();
      dropped += event["dropped"].get<std::int64_t>();
      begin_seq = -1;
    }
  }
  EXPECT_EQ(runs, RUN_COUNT);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(events.back()["event"], "run_end");

  const std::string said = read_file(error_path);
  EXPECT_NE(said.find("benchsource: events: the reader of " + FEED_SETTING + " is not keeping up; events are dropped"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("did not take the last events"), std::string::npos) << said;

  const std::string feed_path = (folder_ / "late.jsonl").string();
  std::ofstream(feed_path, std::ios::binary) << session.feed;
  expect_schema_valid(feed_path, events.size());
}

}  // namespace
