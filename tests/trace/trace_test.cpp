// The I/O trace as a user reads it: benchtool under the simulator with BENCHSOURCE_TRACE
// set, the capture decoded by tshark with the shipped dissector, and what it shows set
// against the simulator's log and the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using testsupport::read_file;
using testsupport::run_process;

namespace {

// This file is tests/trace/trace_test.cpp: the source tree is three folders up.
const std::string SOURCE_DIR = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
const std::string DISSECTOR = SOURCE_DIR + "/share/wireshark/benchsource.lua";

std::string temp_path(const std::string& name) {
  static int counter = 0;
  return (std::filesystem::temp_directory_path() /
          ("trace_test." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." + name))
      .string();
}

struct TracedRun {
  int status = -1;
  std::string output;  // benchtool's standard output
  std::string errors;  // its standard error
  std::string log;     // the simulator's log
};

// benchsim SIM_OPTIONS -- [WRAPPER] benchtool TOOL_ARGS with the trace written to `trace`
// (cut to `snap_length` when it is set).
TracedRun run_traced(const std::string& trace, const std::string& sim_options, const std::string& tool_args,
                     const std::string& input = "", const std::string& wrapper = "",
                     const std::string& snap_length = "") {
  std::string log = temp_path("log");
  std::string errors = temp_path("err");
  std::string command = "exec " + std::string(BENCHSIM_PATH) + " --log " + log + " " + sim_options + " -- " +
                        wrapper + BENCHTOOL_PATH + " " + tool_args + " 2>" + errors;
  std::map<std::string, std::string> env = {{"BENCHSOURCE_TRACE", trace}};
  if (!snap_length.empty()) env["BENCHSOURCE_TRACE_SNAPLEN"] = snap_length;
  testsupport::ProcessResult result = run_process({"/bin/sh", "-c", command}, input, env);
  TracedRun run{result.status, result.output, read_file(errors), read_file(log)};
  std::filesystem::remove(log);
  std::filesystem::remove(errors);
  return run;
}

// tshark's fields of the capture's packets that `filter` selects, one line a packet.
std::string decoded(const std::string& trace, const std::string& filter, const std::vector<std::string>& fields) {
  std::string command = "exec tshark -X lua_script:" + DISSECTOR + " -r " + trace + " -Y '" + filter + "' -T fields";
  for (const std::string& f : fields) command += " -e " + f;
  return run_process({"/bin/sh", "-c", command + " 2>/dev/null"}).output;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::uint32_t word_at(const std::string& hex, std::size_t index) {
  std::uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte) {
    value = value << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(index * 8 + byte * 2, 2), nullptr, 16));
  }
  return value;
}

struct LogTransfer {
  std::string direction;
  std::size_t length = 0;
  std::string hex;
};

std::vector<LogTransfer> board_transfers(const std::string& log) {
  std::vector<LogTransfer> transfers;
  for (const std::string& line : lines_of(log)) {
    std::istringstream fields(line);
    std::string board;
    LogTransfer t;
    if (fields >> board >> t.direction >> t.length && board == "B0") {
      fields >> t.hex;
      transfers.push_back(t);
    }
  }
  return transfers;
}

// Each instrument command as the board received it: its code and its parameter block.
std::string logged_instrument_commands(const std::vector<LogTransfer>& transfers) {
  std::string text;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const LogTransfer& t = transfers[i];
    if (t.direction != "OUT" || t.length != 12 || word_at(t.hex, 0) != 21) continue;
    std::uint32_t code = word_at(t.hex, 1);
    bool block = word_at(t.hex, 2) != 0 && code != 23 && code != 29;
    text += std::to_string(code) + "\t" + (block && i + 1 < transfers.size() ? transfers[i + 1].hex : "") + "\n";
  }
  return text;
}

// The IO service's requests as the board sent them: code, handle, length.
std::string logged_requests(const std::vector<LogTransfer>& transfers) {
  std::string text;
  for (std::size_t i = 1; i < transfers.size(); ++i) {
    const LogTransfer& t = transfers[i];
    if (t.direction != "IN" || t.length != 12) continue;
    const LogTransfer& before = transfers[i - 1];
    if (before.direction == "OUT" && before.length == 12 && word_at(before.hex, 0) == 2) continue;  // a query reply
    std::uint32_t code = word_at(t.hex, 0);
    if (code < 8 || code > 20) continue;
    text += std::to_string(code) + "\t" + std::to_string(word_at(t.hex, 1)) + "\t" +
            std::to_string(word_at(t.hex, 2)) + "\n";
  }
  return text;
}

std::string logged_meter(const std::string& log, const std::string& kind) {
  std::string text;
  for (const std::string& line : lines_of(log)) {
    if (line.rfind("METER " + kind + " ", 0) == 0) text += line.substr(8) + "\n";
  }
  return text;
}

// A diagnostics session: the firmware report, a voltmeter reading, the basic tests and
// an external calibration, which asks the host for voltmeter readings.
TEST(Trace, DiagnosticsSessionDecodesAsTheSimulatorAndTheConsoleSawIt) {
  std::string trace = temp_path("pcapng");
  TracedRun run = run_traced(trace, "", "-b 0", "17\n7\n26,0\n99\n");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(decoded(trace, "_ws.malformed || _ws.expert", {"frame.number", "_ws.col.Info"}), "");

  std::vector<LogTransfer> transfers = board_transfers(run.log);
  std::string commands = decoded(trace, "benchsource.usbcb.command == 21 || benchsource.kind == \"parameters\"",
                                 {"benchsource.kind", "benchsource.instr.code", "benchsource.instr.block"});
  // One line per command: the block's line joined to its command's.
  std::string joined;
  for (const std::string& line : lines_of(commands)) {
    std::istringstream fields(line);
    std::string kind, code, block;
    std::getline(fields, kind, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, block, '\t');
    if (kind == "usbcb") joined += (joined.empty() ? "" : "\n") + code + "\t";
    else joined += block;
  }
  EXPECT_EQ(joined + "\n", logged_instrument_commands(transfers));
  std::string decoded_requests = decoded(trace, "benchsource.kind == \"request\"",
                                         {"benchsource.usbio.request", "benchsource.usbio.handle", "benchsource.usbio.count",
                                          "benchsource.usbio.offset"});
  std::string normalised;
  for (const std::string& line : lines_of(decoded_requests)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string value; std::getline(fields, value, '\t');) f.push_back(value);
    f.resize(4);
    std::string code = f[0];
    std::string handle = f[1].empty() ? "0" : f[1];
    std::string length = !f[2].empty() ? f[2] : !f[3].empty() ? std::to_string(static_cast<std::uint32_t>(std::stol(f[3]))) : "0";
    normalised += code + "\t" + handle + "\t" + length + "\n";
  }
  EXPECT_EQ(normalised, logged_requests(transfers));

  // The meter: every command text and every reply, in order, as the simulated meter saw them.
  EXPECT_EQ(decoded(trace, "benchsource.gpib.call == 3", {"benchsource.gpib.command"}), logged_meter(run.log, "W"));
  EXPECT_EQ(decoded(trace, "benchsource.gpib.call == 4", {"benchsource.gpib.reply"}), logged_meter(run.log, "R"));
  // The readings the instrument asked for went back as the meter gave them.
  std::string served = decoded(trace, "benchsource.usbio.reading", {"benchsource.usbio.reading"});
  EXPECT_EQ(lines_of(served).size(), 20u);
  // The menu reading, as the console printed it.
  std::string first_reading = lines_of(decoded(trace, "benchsource.gpib.reading", {"benchsource.gpib.reading"}))[0];
  char printed[64];
  std::snprintf(printed, sizeof printed, "Voltmeter Reads %12.9f\n", std::stod(first_reading));
  EXPECT_NE(run.output.find(printed), std::string::npos) << printed;
  std::filesystem::remove(trace);
}

// A voltmeter on a stream transport: its calls go on the meter interface as the GPIB
// calls do, each message sent and each reply as the simulated meter saw them.
TEST(Trace, StreamMeterMessagesDecodeAsTheMeterSawThem) {
  struct Case {
    const char* bus;
    const char* protocol;  // the dissector's protocol column
    const char* scheme;
  };
  const Case cases[] = {{"tcp", "TCPIP", "tcpip://"}, {"pty", "USBTMC", "usbtmc://"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bus);
    std::string trace = temp_path("pcapng");
    TracedRun run = run_traced(trace, std::string("--meter-bus ") + c.bus, "-b 0", "17\n99\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(decoded(trace, "_ws.malformed || _ws.expert", {"frame.number", "_ws.col.Info"}), "");
    EXPECT_NE(logged_meter(run.log, "W"), "");
    EXPECT_EQ(decoded(trace, "benchsource.gpib.call == 8", {"benchsource.gpib.command"}), logged_meter(run.log, "W"));
    EXPECT_EQ(decoded(trace, "benchsource.gpib.call == 9", {"benchsource.gpib.reply"}), logged_meter(run.log, "R"));
    // The session: opened on the meter's URL, cleared, and closed at the end, all well.
    std::vector<std::string> calls = lines_of(decoded(trace, "benchsource.gpib.call", {"_ws.col.Protocol",
                                                      "benchsource.gpib.call", "benchsource.gpib.outcome"}));
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().substr(0, calls.front().find('\t')), c.protocol);
    EXPECT_EQ(calls.front().substr(calls.front().find('\t')), "\t6\t0");
    EXPECT_EQ(calls[1].substr(calls[1].find('\t')), "\t7\t0");
    EXPECT_EQ(calls.back().substr(calls.back().find('\t')), "\t10\t0");
    EXPECT_EQ(decoded(trace, "benchsource.gpib.url", {"benchsource.gpib.url"}).rfind(c.scheme, 0), 0u);
    // The reading, as the console printed it.
    std::string reading = lines_of(decoded(trace, "benchsource.gpib.reading", {"benchsource.gpib.reading"}))[0];
    char printed[64];
    std::snprintf(printed, sizeof printed, "Voltmeter Reads %12.9f\n", std::stod(reading));
    EXPECT_NE(run.output.find(printed), std::string::npos) << printed;
    std::filesystem::remove(trace);
  }
}

// A snap length cuts each event's data to it: the interfaces say it, and each cut
// packet keeps its whole length; a snap length that is no number leaves the run untraced.
TEST(Trace, SnapLengthCutsEveryPayloadAndKeepsItsLength) {
  std::string trace = temp_path("pcapng");
  std::string keyboard = temp_path("fifo");
  ASSERT_EQ(mkfifo(keyboard.c_str(), 0600), 0);
  int held = open(keyboard.c_str(), O_RDWR | O_NONBLOCK);
  TracedRun run = run_traced(trace, "", "-c 64 1 <" + keyboard, "", "", "20");
  close(held);
  std::filesystem::remove(keyboard);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  // Per event: urb type, endpoint, urb length, data kept; the packet's whole and kept lengths.
  EXPECT_EQ(decoded(trace, "usb", {"usb.urb_type", "usb.endpoint_address", "usb.urb_len", "usb.data_len", "frame.len",
                                   "frame.cap_len"}),
            "'S'\t0x01\t12\t12\t76\t76\n'C'\t0x01\t12\t0\t64\t64\n'S'\t0x81\t12\t0\t64\t64\n"
            "'C'\t0x81\t12\t12\t76\t76\n"
            "'S'\t0x01\t12\t12\t76\t76\n'C'\t0x01\t12\t0\t64\t64\n'S'\t0x81\t160\t0\t64\t64\n"
            "'C'\t0x81\t160\t20\t224\t84\n"
            "'S'\t0x01\t12\t12\t76\t76\n'C'\t0x01\t12\t0\t64\t64\n"
            "'S'\t0x01\t64\t20\t128\t84\n'C'\t0x01\t64\t0\t64\t64\n'S'\t0x81\t64\t0\t64\t64\n"
            "'C'\t0x81\t64\t20\t128\t84\n"
            "'S'\t0x01\t64\t20\t128\t84\n'C'\t0x01\t64\t0\t64\t64\n'S'\t0x81\t64\t0\t64\t64\n"
            "'C'\t0x81\t64\t20\t128\t84\n");
  // The dissector follows the exchanges with the payloads' whole lengths.
  EXPECT_EQ(decoded(trace, "_ws.malformed || _ws.expert", {"frame.number", "_ws.col.Info"}), "");
  EXPECT_EQ(decoded(trace, "benchsource", {"_ws.col.Info"}),
            "USB_CMND_QUERY_FIRMWARE USB_CMND_LOOPBACK\nUSB_CMND_LOOPBACK supported\nUSB_CMND_FIRMWARE_VERSION\n"
            "version, 20 of 160 bytes kept\nUSB_CMND_LOOPBACK first packet 64 bytes\n"
            "loopback packet 64 bytes, next 64, more\nloopback echo 64 bytes, next 64, more\n"
            "loopback packet 64 bytes, next 64, last\nloopback echo 64 bytes, next 64, last\n");
  testsupport::ProcessResult info = run_process({"/bin/sh", "-c", "exec capinfos " + trace + " 2>/dev/null"});
  EXPECT_NE(info.output.find("Capture length = 84\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Capture length = 76\n"), std::string::npos) << info.output;
  std::filesystem::remove(trace);

  TracedRun plain = run_traced("", "", "-v");
  TracedRun refused = run_traced(trace, "", "-v", "", "", "20x");
  EXPECT_EQ(refused.status, plain.status);
  EXPECT_EQ(refused.output, plain.output);
  EXPECT_EQ(refused.errors, "benchsource: trace snap length \"20x\": not a number of bytes; tracing stopped\n");
  EXPECT_FALSE(std::filesystem::exists(trace));
}

struct ToolCase {
  const char* sim_options;
  const char* tool_args;
  const char* expected;  // urb type, endpoint, status, length and summary of every event
};

const ToolCase TOOL_CASES[] = {
    {"", "-c 8 1",
     "'S'\t0x01\t-115\t12\tUSB_CMND_QUERY_FIRMWARE USB_CMND_LOOPBACK\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t12\tURB_BULK in\n"
     "'C'\t0x81\t0\t12\tUSB_CMND_LOOPBACK supported\n"
     "'S'\t0x01\t-115\t12\tUSB_CMND_FIRMWARE_VERSION\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t160\tURB_BULK in\n"
     "'C'\t0x81\t0\t160\tfirmware version 1.0.0 (simulated)\n"
     "'S'\t0x01\t-115\t12\tUSB_CMND_LOOPBACK first packet 8 bytes\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x01\t-115\t8\tloopback packet 8 bytes, next 8, more\n"
     "'C'\t0x01\t0\t8\tURB_BULK out\n"
     "'S'\t0x81\t-115\t8\tURB_BULK in\n"
     "'C'\t0x81\t0\t8\tloopback echo 8 bytes, next 8, more\n"
     "'S'\t0x01\t-115\t8\tloopback packet 8 bytes, next 8, last\n"
     "'C'\t0x01\t0\t8\tURB_BULK out\n"
     "'S'\t0x81\t-115\t8\tURB_BULK in\n"
     "'C'\t0x81\t0\t8\tloopback echo 8 bytes, next 8, last\n"},
    {"", "-d 0 16",
     "'S'\t0x01\t-115\t12\tUSB_CMND_QUERY_FIRMWARE USB_CMND_MEMORY_DUMP\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t12\tURB_BULK in\n"
     "'C'\t0x81\t0\t12\tUSB_CMND_MEMORY_DUMP supported\n"
     "'S'\t0x01\t-115\t12\tUSB_CMND_MEMORY_DUMP 0x00000000, 16 bytes\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t16\tURB_BULK in\n"
     "'C'\t0x81\t0\t16\tmemory dump data, 16 bytes\n"},
    {"", "-f DOWNLOAD 0x1000",
     "'S'\t0x01\t-115\t12\tUSB_CMND_QUERY_FIRMWARE USB_CMND_MEMORY_WRITE\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t12\tURB_BULK in\n"
     "'C'\t0x81\t0\t12\tUSB_CMND_MEMORY_WRITE supported\n"
     "'S'\t0x01\t-115\t12\tUSB_CMND_MEMORY_WRITE 0x00001000, 4096 bytes\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x01\t-115\t4096\tmemory write data, 4096 bytes\n"
     "'C'\t0x01\t0\t4096\tURB_BULK out\n"
     "'S'\t0x01\t-115\t12\tUSB_CMND_MEMORY_WRITE 0x00002000, 904 bytes\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x01\t-115\t904\tmemory write data, 904 bytes\n"
     "'C'\t0x01\t0\t904\tURB_BULK out\n"},
    // A board that never answers: the read times out.
    {"--fault silent", "-v",
     "'S'\t0x01\t-115\t12\tUSB_CMND_QUERY_FIRMWARE USB_CMND_FIRMWARE_VERSION\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t12\tURB_BULK in\n"
     "'C'\t0x81\t-110\t0\tURB_BULK in\n"},
    // Unplugged as the version request arrives: the read finds the device gone.
    {"--fault unplug-after=2", "-v",
     "'S'\t0x01\t-115\t12\tUSB_CMND_QUERY_FIRMWARE USB_CMND_FIRMWARE_VERSION\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t12\tURB_BULK in\n"
     "'C'\t0x81\t0\t12\tUSB_CMND_FIRMWARE_VERSION supported\n"
     "'S'\t0x01\t-115\t12\tUSB_CMND_FIRMWARE_VERSION\n"
     "'C'\t0x01\t0\t12\tURB_BULK out\n"
     "'S'\t0x81\t-115\t160\tURB_BULK in\n"
     "'C'\t0x81\t-19\t0\tURB_BULK in\n"},
};

TEST(Trace, ToolOperationsShowTheirTransfersWithTheirUsbmonStatus) {
  std::string download = temp_path("bin");
  std::ofstream(download, std::ios::binary) << std::string(5000, 'x');
  for (const ToolCase& c : TOOL_CASES) {
    SCOPED_TRACE(c.tool_args);
    std::string args = c.tool_args;
    if (args.find("DOWNLOAD") != std::string::npos) args.replace(args.find("DOWNLOAD"), 8, download);
    std::string trace = temp_path("pcapng");
    // What an earlier, longer run left there is replaced whole.
    std::ofstream(trace, std::ios::binary) << std::string(1 << 20, 'x');
    // The loopback reads the keyboard between cycles: an open, silent input.
    std::string keyboard = temp_path("fifo");
    ASSERT_EQ(mkfifo(keyboard.c_str(), 0600), 0);
    int held = open(keyboard.c_str(), O_RDWR | O_NONBLOCK);
    run_traced(trace, c.sim_options, args + " <" + keyboard);
    close(held);
    std::filesystem::remove(keyboard);
    EXPECT_EQ(decoded(trace, "usb", {"usb.urb_type", "usb.endpoint_address", "usb.urb_status", "usb.urb_len",
                                     "_ws.col.Info"}),
              c.expected);
    std::filesystem::remove(trace);
  }
  std::filesystem::remove(download);
}

// A trace file that cannot be created or written stops the trace with one line on
// standard error; the session's output and result stay those of an untraced run.
TEST(Trace, UnwritableTraceFileLeavesTheSessionAsItWas) {
  TracedRun plain = run_traced("", "", "-v");
  ASSERT_EQ(plain.status, 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent-folder/trace.pcapng", "No such file or directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TracedRun run = run_traced(c.path, "", "-v");
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(run.output, plain.output);
    EXPECT_EQ(run.errors, "benchsource: trace file " + c.path + ": " + c.message + "; tracing stopped\n");
  }
}

// The reading end of a FIFO, open before the run starts so that the trace finds a
// reader: one that reads until the writer closes, one that never reads, or one that
// goes away after its first read.
class FifoReader {
 public:
  enum class Mode { steady, stalled, leaving };

  FifoReader(const std::string& path, Mode mode) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (mode != Mode::stalled) thread_ = std::thread([this, mode] { read_on(mode == Mode::leaving); });
  }
  ~FifoReader() { received(); }
  bool is_open() const { return fd_ >= 0; }

  // What it read; once the run is over.
  const std::string& received() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return data_;
  }

 private:
  void read_on(bool leaving) {
    while (fd_ >= 0) {
      pollfd readable = {fd_, POLLIN, 0};
      int ready = poll(&readable, 1, 100);
      if (ready == 0 && done_) return;  // no writer ever came
      if (ready <= 0) continue;
      char chunk[65536];
      ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got == 0) return;  // the writer closed
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return;
      }
      data_.append(chunk, static_cast<std::size_t>(got));
      if (leaving) {
        close(fd_);
        fd_ = -1;
      }
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string data_;
  std::thread thread_;
};

// A download large enough to fill a FIFO's buffer many times over.
std::string large_download() {
  std::string path = temp_path("bin");
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'x');
  return path;
}

const std::vector<std::string> USB_FIELDS = {"usb.urb_type", "usb.endpoint_address", "usb.urb_status", "usb.urb_len",
                                             "_ws.col.Info"};

// A live reader of a FIFO (a capture tool reading it as it grows) gets the capture whole,
// as a file would hold it.
TEST(Trace, FifoWithASteadyReaderGetsTheWholeCapture) {
  std::string download = large_download();
  std::string args = "-f " + download + " 0x1000";
  std::string file = temp_path("pcapng");
  TracedRun to_file = run_traced(file, "", args);
  ASSERT_EQ(to_file.status, 0);
  std::string fifo = temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FifoReader reader(fifo, FifoReader::Mode::steady);
  ASSERT_TRUE(reader.is_open());
  TracedRun to_fifo = run_traced(fifo, "", args);
  std::string received = temp_path("pcapng");
  std::ofstream(received, std::ios::binary) << reader.received();
  EXPECT_EQ(to_fifo.status, 0);
  EXPECT_EQ(to_fifo.errors, "");
  EXPECT_EQ(to_fifo.output, to_file.output);
  std::string expected = decoded(file, "usb", USB_FIELDS);
  EXPECT_NE(expected, "");
  EXPECT_EQ(decoded(received, "usb", USB_FIELDS), expected);
  testsupport::ProcessResult read = run_process({"/bin/sh", "-c", "exec tshark -r " + received + " >/dev/null 2>&1"});
  EXPECT_EQ(read.status, 0);
  for (const std::string& path : {download, file, fifo, received}) std::filesystem::remove(path);
}

// A FIFO that nobody reads, whose reader stops reading or goes away stops the trace with
// one line on standard error, and the process ends as an untraced one would. The
// program runs with SIGPIPE as it finds it outside the simulator, which ignores it.
TEST(Trace, FifoWithoutAWorkingReaderStopsTheTraceAndTheProcessEnds) {
  std::string download = large_download();
  std::string args = "-f " + download + " 0x1000";
  const std::string wrapper = "env --default-signal=PIPE ";
  TracedRun plain = run_traced("", "", args, "", wrapper);
  ASSERT_EQ(plain.status, 0);
  struct Case {
    bool reader;
    FifoReader::Mode mode;
    const char* message;
  };
  const Case cases[] = {
      {false, FifoReader::Mode::stalled, "No such device or address"},
      {true, FifoReader::Mode::stalled, "Connection timed out"},
      {true, FifoReader::Mode::leaving, "Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string fifo = temp_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::optional<FifoReader> reader;
    if (c.reader) reader.emplace(fifo, c.mode);
    TracedRun run = run_traced(fifo, "", args, "", wrapper);
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(run.output, plain.output);
    EXPECT_EQ(run.errors, "benchsource: trace file " + fifo + ": " + c.message + "; tracing stopped\n");
    reader.reset();
    std::filesystem::remove(fifo);
  }
  std::filesystem::remove(download);
}

// A process killed while it waits for the board leaves a capture that reads to its last
// event: here the submission of the read that never completed.
TEST(Trace, KilledProcessLeavesACaptureThatReadsToItsLastEvent) {
  const std::string expected =
      "'S'\t0x01\t-115\t12\tUSB_CMND_QUERY_FIRMWARE USBIO_START\n"
      "'C'\t0x01\t0\t12\tURB_BULK out\n"
      "'S'\t0x81\t-115\t12\tURB_BULK in\n"
      "'C'\t0x81\t0\t12\tUSBIO_START supported\n"
      "'S'\t0x01\t-115\t12\tUSBIO_START\n"
      "'C'\t0x01\t0\t12\tURB_BULK out\n"
      "'S'\t0x81\t-115\t12\tURB_BULK in\n"
      "'C'\t0x81\t0\t12\tUSBIO_FILE_WRITE handle 1, 21 bytes\n"
      "'S'\t0x81\t-115\t21\tURB_BULK in\n"
      "'C'\t0x81\t0\t21\tconsole output\n"
      "'S'\t0x01\t-115\t12\tUSBIO_FILE_WRITE_REPLY result 21 count 21\n"
      "'C'\t0x01\t0\t12\tURB_BULK out\n"
      "'S'\t0x81\t-115\t12\tURB_BULK in\n";
  const std::vector<std::string> fields = {"usb.urb_type", "usb.endpoint_address", "usb.urb_status", "usb.urb_len",
                                           "_ws.col.Info"};
  std::string trace = temp_path("pcapng");
  // The board stops answering after the service's start: the blocking read waits for ever.
  pid_t sim = fork();
  if (sim == 0) {
    setenv("BENCHSOURCE_TRACE", trace.c_str(), 1);
    int out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    execl(BENCHSIM_PATH, BENCHSIM_PATH, "--fault", "stop-after=2", "--", BENCHTOOL_PATH, "-u",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  for (int attempt = 0; attempt < 200 && seen != expected; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = decoded(trace, "usb", fields);
  }
  std::string children = read_file("/proc/" + std::to_string(sim) + "/task/" + std::to_string(sim) + "/children");
  ASSERT_FALSE(children.empty());
  kill(static_cast<pid_t>(std::stol(children)), SIGKILL);
  int status = 0;
  waitpid(sim, &status, 0);
  EXPECT_EQ(decoded(trace, "usb", fields), expected);
  testsupport::ProcessResult read = run_process({"/bin/sh", "-c", "exec tshark -r " + trace + " >/dev/null 2>&1"});
  EXPECT_EQ(read.status, 0);
  std::filesystem::remove(trace);
}

}  // namespace
