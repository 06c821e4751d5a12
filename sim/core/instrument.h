// The bench source behind the board's USB_CMND_BENCH_SOURCE: instrument commands and
// their parameter blocks, serviced mode, and the analog state the meter reads.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/board.h"

namespace sim {

class Instrument {
 public:
  explicit Instrument(Board& board) : board_(board) {}

  // Fault names this model understands (for Faults::parse).
  static bool knows_fault(const std::string& name);

  // One USB_CMND_BENCH_SOURCE block: takes its parameter block, acts, answers.
  void command(const UsbBlock& block, HostLink& link);
  // USBIO_START from the host tool: the firmware's own console program.
  void usbio_start(HostLink& link);
  // The voltage at the output that the test jig connects to the meter.
  double meter_voltage();

 private:
  Board& board_;
  bool stdio_enabled_ = false;
};

}  // namespace sim
