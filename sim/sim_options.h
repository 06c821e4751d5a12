// What benchsim is asked to simulate: its command-line options, read with CLI11 from one
// table that also gives --help its text (and, through it, the man page and completion).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/core/board.h"
#include "sim/core/meter.h"

namespace sim {

inline constexpr int MAX_BOARDS = 64;          // the most boards one simulator serves
inline constexpr long MAX_INSTRUMENT_ID = 15;  // an instrument stores an ID from 0 to 15

// Where the meter is served: the GPIB bus, a TCP port (an LXI raw socket) or a
// pseudo-terminal (standing in for a USBTMC device).
enum class MeterBus { gpib, tcp, pty };

struct SimOptions {
  std::vector<BoardConfig> boards{BoardConfig{}};
  int jig_board = 0;        // the board the meter's test jig is wired to
  bool pace = false;        // wait the meter's integration time and trigger delay for real
  std::string log_path;     // where to log every transfer; empty: no log
  std::string dir;          // folder to serve from; empty: a fresh temporary one
  std::optional<double> meter_voltage;  // the meter reads this instead of the test jig
  MeterFault meter_fault = MeterFault::none;
  std::string gpib_library;  // the GPIB library clients load; empty: found beside benchsim
  MeterBus meter_bus = MeterBus::gpib;
  int meter_port = 0;  // the TCP port of --meter-bus tcp; 0: a free one
  std::string replay_path;   // a capture whose instrument side the bench plays; empty: none
  bool replay_fast = false;  // its answers at once, not at the capture's times

  // Parses the options in front of "--" (or all of them); `*next` is the first word
  // after them. On an error prints it and returns false; --help and --version print
  // and exit.
  bool parse(int argc, char** argv, int* next);
};

}  // namespace sim
