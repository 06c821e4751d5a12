// benchsim --replay as a user runs it: a session of benchtool under the simulator, traced
// to a capture, then benchtool again against the capture's replay. What the host shows
// and keeps (its console, exit status, CSV files and recorded run) is the captured
// session's; a host that does otherwise is stopped at the event where it does, with a
// report naming what differs; a capture that cannot be replayed is refused in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

using testsupport::read_file;
using testsupport::run_process;

namespace {

namespace fs = std::filesystem;

constexpr int REPLAY_DIFFERED = 125;

struct Session {
  int status = -1;
  std::string output;
  std::string errors;
  std::string csv;  // every CSV file under data/, with its name
  std::string run;  // the recorded run's export, less its id and times
};

// A folder of its own for each run, so that each finds no data/ of another.
class Folder {
 public:
  explicit Folder(const std::string& name) {
    static int counter = 0;
    path_ = (fs::temp_directory_path() /
             ("replay_test." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." + name))
                .string();
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string csv_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder + "/data", error)) {
    if (entry.path().extension() == ".csv") files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  std::string all;
  for (const auto& [name, text] : files) all += "== " + name + "\n" + text;
  return all;
}

// The store's export of its one run, without what differs from run to run.
std::string recorded_run(const std::string& folder) {
  const std::string store = folder + "/data/results.sqlite";
  if (!fs::exists(store)) return "";
  testsupport::ProcessResult list = run_process({BENCHRESULTS_PATH, "--store", store, "list"});
  std::smatch id;
  if (!std::regex_search(list.output, id, std::regex("[0-9a-f]{8}-[0-9a-f-]{27}"))) return "no run: " + list.output;
  std::string exported = run_process({BENCHRESULTS_PATH, "--store", store, "export", id.str()}).output;
  return std::regex_replace(exported, std::regex(R"re(\n *"(id|started|ended)": "[^"]*",)re"), "");
}

// benchsim SIM_OPTIONS -- benchtool TOOL_ARGS in `folder`, with `input` typed.
Session run_in(const Folder& folder, const std::string& sim_options, const std::string& tool_args,
               const std::string& input, const std::map<std::string, std::string>& env = {}) {
  const std::string errors = folder / "stderr";
  const std::string command = "cd '" + folder.path() + "' && exec " + BENCHSIM_PATH + " " + sim_options + " -- " +
                              BENCHTOOL_PATH + " " + tool_args + " 2>'" + errors + "'";
  testsupport::ProcessResult result = run_process({"/bin/sh", "-c", command}, input, env);
  Session session{result.status, result.output, read_file(errors), csv_files(folder.path()), recorded_run(folder.path())};
  fs::remove(errors);
  return session;
}

Session capture(const Folder& folder, const std::string& trace, const std::string& sim_options,
                const std::string& tool_args, const std::string& input,
                std::map<std::string, std::string> env = {}) {
  env["BENCHSOURCE_TRACE"] = trace;
  return run_in(folder, sim_options, tool_args, input, env);
}

Session replay(const Folder& folder, const std::string& trace, const std::string& tool_args, const std::string& input,
               const std::string& pace = "fast", const std::map<std::string, std::string>& env = {}) {
  return run_in(folder, "--replay " + trace + " --replay-pace " + pace, tool_args, input, env);
}

// The loopback's rates and times are the machine's, not the session's.
// The loopback's pattern is seeded from the clock's second, so a replay in another second
// sends other bytes: a damaged byte is kept as the damage done to it (expected ^ received).
std::string with_damage_only(std::string line) {
  static const std::regex damaged("exp 0x([0-9a-f]{2}) rcv 0x([0-9a-f]{2})");
  std::smatch m;
  if (!std::regex_search(line, m, damaged)) return line;
  const unsigned damage = std::stoul(m[1].str(), nullptr, 16) ^ std::stoul(m[2].str(), nullptr, 16);
  char text[32];
  std::snprintf(text, sizeof text, "damage 0x%02x", damage);
  return m.prefix().str() + text + m.suffix().str();
}

std::string without_rates(const std::string& output) {
  std::string kept;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, std::regex("MB/s|MBytes/sec|Max:|Running time"))) {
      line = std::regex_replace(line, std::regex("[0-9]"), "#");
    }
    kept += with_damage_only(line) + "\n";
  }
  return kept;
}

// The first packet of `trace` that the display filter selects (tshark with the dissector).
std::string first_packet(const std::string& trace, const std::string& filter) {
  const std::string dissector = fs::path(__FILE__).parent_path().parent_path().parent_path() / "share/wireshark/benchsource.lua";
  testsupport::ProcessResult result = run_process(
      {"/usr/bin/tshark", "-X", "lua_script:" + dissector, "-r", trace, "-Y", filter, "-T", "fields", "-e", "frame.number"});
  return result.output.substr(0, result.output.find('\n'));
}

// Every byte of the loopback's patterns in the capture (its 8-byte packets and their
// echoes) changed, as another run's clock would have seeded them.
void change_loopback_patterns(const std::string& trace) {
  std::string bytes = read_file(trace);
  const std::string usbmon_out = "S\x03\x01\x01";
  const std::string usbmon_in = "C\x03\x81\x01";
  for (std::size_t at = 0; (at = bytes.find('\x03', at)) != std::string::npos; ++at) {
    if (at < 1 || at + 64 + 8 > bytes.size()) continue;
    const std::string kind = bytes.substr(at - 1, 4);
    if (kind != usbmon_out && kind != usbmon_in) continue;
    const std::size_t header = at - 9;
    const unsigned kept = static_cast<unsigned char>(bytes[header + 36]);
    if (kept != 8 || bytes[header + 37] != 0) continue;
    for (std::size_t i = 4; i < 8; ++i) bytes[header + 64 + i] = static_cast<char>(bytes[header + 64 + i] ^ 0x5a);
  }
  std::ofstream(trace, std::ios::binary | std::ios::trunc) << bytes;
}

struct Scenario {
  const char* name;
  const char* sim_options;
  const char* tool_args;  // DOWNLOAD: a file of 5000 bytes
  const char* input;
  bool loopback;  // the patterns of the capture are another run's
};

const Scenario SCENARIOS[] = {
    {"diagnostics", "", "-b 0", "1\n17\n7\n8,0\n26,0\n99\n", false},
    {"loopback", "", "-c 8 3", "", true},
    {"damaged loopback echo", "--fault corrupt-loopback=1", "-c 8 3", "", true},
    {"memory dump", "", "-d 0 16", "", false},
    {"download", "", "-f DOWNLOAD 0x1000", "", false},
    {"silent board", "--fault silent", "-v", "", false},
    {"unplugged board", "--fault unplug-after=2", "-v", "", false},
    {"two boards", "--boards 2 --ids 3,7", "-b 7", "17\n99\n", false},
    {"dead meter", "--meter-fault timeout", "-b 0", "17\n99\n", false},
};

TEST(Replay, EveryTracedScenarioReplaysAsItWasCaptured) {
  Folder files("files");
  const std::string download = files / "download.bin";
  std::ofstream(download, std::ios::binary) << std::string(5000, 'x');
  for (const Scenario& s : SCENARIOS) {
    SCOPED_TRACE(s.name);
    std::string args = s.tool_args;
    if (args.find("DOWNLOAD") != std::string::npos) args.replace(args.find("DOWNLOAD"), 8, download);
    Folder captured("captured");
    Folder replayed("replayed");
    const std::string trace = files / "capture.pcapng";
    Session original = capture(captured, trace, s.sim_options, args, s.input);
    if (s.loopback) change_loopback_patterns(trace);
    Session again = replay(replayed, trace, args, s.input);
    EXPECT_EQ(again.status, original.status);
    EXPECT_EQ(again.errors, original.errors);
    if (s.loopback) EXPECT_EQ(without_rates(again.output), without_rates(original.output));
    else EXPECT_EQ(again.output, original.output);
    EXPECT_EQ(again.csv, original.csv);
    EXPECT_EQ(again.run, original.run);
  }
}

// At the capture's own pace, and with the host in another time zone: the clock command
// carries the host's time, which its rule takes.
TEST(Replay, RecordedPaceAndAnotherClockReplayTheSession) {
  Folder captured("captured");
  Folder replayed("replayed");
  const std::string trace = captured / "capture.pcapng";
  const std::string input = "22\n17\n23\n99\n";
  Session original = capture(captured, trace, "", "-b 0", input, {{"TZ", "UTC0"}});
  Session again = replay(replayed, trace, "-b 0", input, "recorded", {{"TZ", "<+1245>-12:45"}});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.errors, "");
  EXPECT_EQ(again.output, original.output);
}

struct Change {
  const char* name;
  const char* tool_args;
  const char* captured_input;
  const char* replayed_input;
  const char* env;     // NAME=VALUE for the replayed host, or ""
  const char* filter;  // selects the packet the report names
  const char* report;  // after its first line's event number
};

const Change CHANGES[] = {
    {"another voltage", "-b 0", "19,0,5\n99\n", "19,0,4\n99\n", "",
     "benchsource.instr.code == 19 && benchsource.vout.voltage == 5",
     " (board 0, bulk OUT)\n"
     "  capture: bulk OUT to board 0: parameter block of KVS_CMND_OUTPUT_VOLTAGE (19): range 0, 5.000000 V\n"
     "  host:    bulk OUT to board 0: parameter block of KVS_CMND_OUTPUT_VOLTAGE (19): range 0, 4.000000 V\n"},
    {"another calibration type", "-b 0", "26,0\n99\n", "26,2\n99\n", "",
     "benchsource.kind == \"parameters\" && benchsource.instr.code == 26",
     " (board 0, bulk OUT)\n"
     "  capture: bulk OUT to board 0: parameter block of KVS_CMND_CALIBRATE (26): calibration type 0\n"
     "  host:    bulk OUT to board 0: parameter block of KVS_CMND_CALIBRATE (26): calibration type 2\n"},
    {"another command", "-b 0", "17\n7\n99\n", "17\n18,1,0\n99\n", "",
     "benchsource.usbcb.command == 21 && benchsource.instr.code == 14",
     " (board 0, bulk OUT)\n"
     "  capture: bulk OUT to board 0: command block {21, 14, 4} USB_CMND_BENCH_SOURCE (21), instrument command "
     "KVS_CMND_WRITE_OFFSET_DAC (14)\n"
     "  host:    bulk OUT to board 0: command block {21, 18, 4} USB_CMND_BENCH_SOURCE (21), instrument command "
     "KVS_CMND_USER_GP_BITS (18)\n"},
    {"another meter set-up", "-b 0", "17\n99\n", "17\n99\n", "BENCHSOURCE_METER_MODEL=scpi",
     "benchsource.gpib.call == 3",
     " (the meter)\n"
     "  capture: the meter: ibwrt \"RESET\\n\"\n"
     "  host:    the meter: ibwrt \"*RST\\n\"\n"},
    {"no meter set-up", "-b 0", "17\n99\n", "99\n", "",
     "benchsource.gpib.call == 1",
     " (the meter)\n"
     "  capture: the meter: ibdev(board 0, pad 22, sad 0, tmo 12, eot 1, eos 0)\n"
     "  host:    nothing more: it ended\n"},
    {"a longer dump", "-d 0 16", "", "", "", "benchsource.usbcb.command == 5",
     " (board 0, bulk OUT)\n"
     "  capture: bulk OUT to board 0: command block {5, 0, 16} USB_CMND_MEMORY_DUMP (5)\n"
     "  host:    bulk OUT to board 0: command block {5, 0, 32} USB_CMND_MEMORY_DUMP (5)\n"},
};

TEST(Replay, AHostThatDoesOtherwiseIsStoppedWhereItDiffers) {
  for (const Change& c : CHANGES) {
    SCOPED_TRACE(c.name);
    Folder captured("captured");
    Folder replayed("replayed");
    const std::string trace = captured / "capture.pcapng";
    ASSERT_EQ(capture(captured, trace, "", c.tool_args, c.captured_input).status, 0);
    std::string args = c.tool_args;
    if (std::string(c.name) == "a longer dump") args = "-d 0 32";
    std::map<std::string, std::string> env;
    if (*c.env != '\0') {
      const std::string setting = c.env;
      env[setting.substr(0, setting.find('='))] = setting.substr(setting.find('=') + 1);
    }
    Session again = replay(replayed, trace, args, c.replayed_input, "fast", env);
    EXPECT_EQ(again.status, REPLAY_DIFFERED);
    const std::string event = first_packet(trace, c.filter);
    ASSERT_FALSE(event.empty());
    const std::string report =
        "benchsim: replay: the host differs from the capture at event " + event + c.report;
    EXPECT_EQ(again.errors.substr(0, report.size()), report) << again.errors;
  }
}

// A capture that ends early (its last exchange left out): the host's next transfer is
// past its end.
TEST(Replay, AHostThatGoesOnAfterTheCaptureIsStopped) {
  Folder captured("captured");
  Folder replayed("replayed");
  const std::string trace = captured / "capture.pcapng";
  ASSERT_EQ(capture(captured, trace, "", "-d 0 16", "").status, 0);
  // The dump's command block (submission 108 bytes, completion 96) and its data (96, 112).
  const std::string bytes = read_file(trace);
  std::ofstream(trace, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - (108 + 96 + 96 + 112));
  Session later = replay(replayed, trace, "-d 0 16", "");
  EXPECT_EQ(later.status, REPLAY_DIFFERED);
  EXPECT_EQ(later.errors.substr(0, later.errors.find("\n", later.errors.find("host:")) + 1),
            "benchsim: replay: the host went on after the capture's last event\n"
            "  capture: nothing more\n"
            "  host:    bulk OUT to board 0: command block {5, 0, 16} USB_CMND_MEMORY_DUMP (5)\n");
}

// A capture that is no file of its own (a pipe here) is read to its end and replayed as
// its file is.
TEST(Replay, ACaptureOnAPipeReplaysAsItsFile) {
  Folder files("files");
  const std::string whole = files / "whole.pcapng";
  Session original = capture(files, whole, "", "-d 0 16", "");
  ASSERT_EQ(original.status, 0);
  testsupport::ProcessResult piped = run_process(
      {"/bin/sh", "-c",
       "cat '" + whole + "' | exec " + BENCHSIM_PATH + " --replay /dev/stdin --replay-pace fast -- " + BENCHTOOL_PATH +
           " -d 0 16"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.output, original.output);
}

// A host that traces into the very capture it replays empties the file as it starts:
// the replay still plays the capture as it was, and the file holds the host's new one.
TEST(Replay, AHostThatTracesIntoItsCaptureReplaysIt) {
  Folder files("files");
  const std::string whole = files / "whole.pcapng";
  Session original = capture(files, whole, "", "-d 0 16", "");
  ASSERT_EQ(original.status, 0);
  Session again = replay(files, whole, "-d 0 16", "", "fast", {{"BENCHSOURCE_TRACE", whole}});
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(again.output, original.output);
  EXPECT_EQ(replay(files, whole, "-d 0 16", "").output, original.output);
}

// Captures that cannot be replayed: each refused in one line before the command runs.
TEST(Replay, ACaptureThatCannotBeReplayedIsRefusedInOneLine) {
  Folder files("files");
  const std::string whole = files / "whole.pcapng";
  ASSERT_EQ(capture(files, whole, "", "-d 0 16", "").status, 0);
  const std::string bytes = read_file(whole);
  const std::string cut = files / "cut.pcapng";
  ASSERT_EQ(capture(files, cut, "", "-d 0 16", "", {{"BENCHSOURCE_TRACE_SNAPLEN", "8"}}).status, 0);
  const std::string stream = files / "stream.pcapng";
  ASSERT_EQ(capture(files, stream, "--meter-bus tcp", "-b 0", "17\n99\n").status, 0);
  // The blocks: a section header, two interface descriptions, then packets.
  const std::size_t first_packet_at = 48 + 108 + 108;

  struct Bad {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const std::size_t last_block_at = bytes.size() - (32 + 64 + 16);  // the dump's data
  std::string bad_length = bytes;
  bad_length[first_packet_at + 4] = 13;
  std::string own_end = bytes;
  own_end[first_packet_at + 4 + 0] = static_cast<char>(own_end[first_packet_at + 4] + 4);
  const Bad cases[] = {
      {"empty", "", "not a pcapng capture"},
      {"text", "usbmon\n", "not a pcapng capture"},
      {"cut inside a block", bytes.substr(0, bytes.size() - 10),
       "truncated block at byte " + std::to_string(last_block_at)},
      {"cut after a submission", bytes.substr(0, last_block_at),
       "packet 7: a transfer that never completes (the capture is cut short)"},
      {"a block length that is not its own", bad_length, "block at byte 264 has length 13"},
      {"a block that ends with another length", own_end, "block at byte 264 ends with another length"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files / "bad.pcapng";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    Session refused = run_in(files, "--replay " + path, "-v", "");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors, "benchsim: cannot replay '" + path + "': " + c.message + "\n");
  }
  struct Unplayable {
    std::string path;
    const char* message;
  };
  const Unplayable unplayable[] = {
      {cut, "data cut to the capture's snap length"},
      {stream, "a meter on a stream transport; the replay plays a GPIB meter"},
      {files / "missing.pcapng", "cannot be read"},
      {files.path(), "cannot be read"},
  };
  for (const Unplayable& c : unplayable) {
    SCOPED_TRACE(c.path);
    Session refused = run_in(files, "--replay " + c.path, "-v", "");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find(c.message), std::string::npos) << refused.errors;
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
  }
}

}  // namespace
