// What the end-to-end tests of the functional tests share: an instrument opened on the
// simulator in serviced mode, result lines with their measured values masked, and what
// the simulator's log says went to the board and the meter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dmm/dmm.h"
#include "source/bench_source.h"
#include "source/source_internal.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

namespace functional_e2e {

// The simulator with its instrument opened and host I/O handed to it, as the
// diagnostics program runs the tests, and the meter ready.
class OpenBench {
 public:
  explicit OpenBench(const std::string& options) : sim_(options) {
    testsupport::StdoutCapture quiet;
    EXPECT_EQ(bench_src_init(0), 0u);
    bench_src_command(KVS_CMND_ENABLE_STDIO, nullptr);
    EXPECT_EQ(dmm_init(), 0);
  }
  ~OpenBench() {
    testsupport::StdoutCapture quiet;
    bench_src_close();
    // As a fresh process finds them, for the next bench in this one.
    host_io_enabled = false;
    dmm_initialised = 0;
  }
  testsupport::SimBench& sim() { return sim_; }
  std::size_t log_mark() const { return sim_.log().size(); }
  std::string log_since(std::size_t mark) const { return sim_.log().substr(mark); }

 private:
  testsupport::SimBench sim_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A result line's measured value (ten characters after the 28-character label) becomes
// "**********"; limits, mark and units stay, and so do the exact 0 and 1 of the
// pass/fail lines.
inline std::string mask_values(const std::string& text) {
  std::string masked;
  for (std::string line : lines_of(text)) {
    bool result_line = line.size() > 41 && line[28] == ' ' && line[39] == ' ' && line[40] == '[';
    if (result_line && line.find("] P p/f") == std::string::npos && line.find("] F p/f") == std::string::npos) {
      line.replace(29, 10, 10, '*');
    }
    masked += line + "\n";
  }
  return masked;
}

// The text with the result lines numbered in `lines` (from 1) marked F and a closing
// verdict, if any, turned to failed.
inline std::string with_failures(const std::string& text, const std::vector<int>& failing) {
  std::vector<std::string> lines = lines_of(text);
  for (int number : failing) {
    std::string& line = lines.at(static_cast<std::size_t>(number - 1));
    std::size_t at = line.find("] P ");
    if (at != std::string::npos) line[at + 2] = 'F';
  }
  std::string result;
  for (std::string& line : lines) {
    if (line == "    TEST PASSED" && !failing.empty()) line = "    TEST FAILED";
    result += line + "\n";
  }
  return result;
}

// Readings the meter was armed for.
inline int count_readings(const std::string& log) {
  int count = 0;
  for (const std::string& line : lines_of(log)) count += line == "METER W TARM SGL" ? 1 : 0;
  return count;
}

inline std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (bytes.size() < offset + 4) return 0xFFFFFFFF;
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

struct InstrumentCommand {
  std::uint32_t code;
  std::vector<std::uint8_t> block;  // the OUT transfer after the command block, if any
};

// Instrument commands (USB command 21) that went to board 0, with their parameter blocks.
inline std::vector<InstrumentCommand> instrument_traffic(const std::string& log) {
  std::vector<InstrumentCommand> commands;
  bool want_block = false;
  for (const std::string& line : lines_of(log)) {
    if (line.rfind("B0 OUT ", 0) != 0) continue;
    std::istringstream in(line.substr(7));
    std::size_t length = 0;
    std::string hex;
    in >> length >> hex;
    std::vector<std::uint8_t> bytes = hex_bytes(hex);
    if (want_block) {
      commands.back().block = bytes;
      want_block = false;
      continue;
    }
    if (length == 12 && word_at(bytes, 0) == 21) {
      commands.push_back({word_at(bytes, 4), {}});
      want_block = word_at(bytes, 8) > 0;
    }
  }
  return commands;
}

inline std::vector<std::uint32_t> instrument_commands(const std::string& log) {
  std::vector<std::uint32_t> codes;
  for (const InstrumentCommand& command : instrument_traffic(log)) codes.push_back(command.code);
  return codes;
}

inline std::vector<std::uint32_t> offset_dac_codes(const std::string& log) {
  std::vector<std::uint32_t> codes;
  for (const InstrumentCommand& command : instrument_traffic(log)) {
    if (command.code == KVS_CMND_WRITE_OFFSET_DAC) codes.push_back(word_at(command.block, 0));
  }
  return codes;
}

struct CompoundWrite {
  std::int32_t range;
  std::uint32_t minor;
  std::uint32_t major;
};

inline std::vector<CompoundWrite> compound_dac_writes(const std::string& log) {
  std::vector<CompoundWrite> writes;
  for (const InstrumentCommand& command : instrument_traffic(log)) {
    if (command.code != KVS_CMND_WRITE_COMPOUND_DAC) continue;
    writes.push_back({static_cast<std::int32_t>(word_at(command.block, 0)), word_at(command.block, 4),
                      word_at(command.block, 8)});
  }
  return writes;
}

}  // namespace functional_e2e
