// The bench's digital multimeter: it takes command text, keeps its settings and answers
// queries and triggered readings. It speaks two command sets, its own (RESET, ID?,
// TARM SGL, ...) and SCPI (*IDN?, VOLT:DC:RANG, READ?, ...), on any bus. Pure logic: the
// bus adapter (GPIB, or a byte stream) moves the bytes and does the waiting (time-outs,
// integration time when paced).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "sim/core/sim_log.h"

namespace sim {

enum class MeterFault {
  none,
  absent,   // no meter on the bus: nothing listens at its address
  timeout,  // takes commands but never talks
  garbage,  // answers every query with malformed text (see Meter::garbage_reply)
  nan,      // a dead meter: every reading reads NAN
  infinite, // every reading reads +INF
  drop,     // goes away once its first reading has been sent, as a pulled cable
  late,     // its first reading goes out only with the next message, after the host gave up
  doubled,  // its first reading is sent twice
  nul,      // every reading is NUL bytes
};

// "absent", "timeout", "garbage", "nan", "inf", "drop", "late", "double", "nul" (or
// "none"); false when the name is unknown.
bool parse_meter_fault(const std::string& name, MeterFault* fault);

class Meter {
 public:
  using VoltageSource = std::function<double()>;

  static constexpr int ADDRESS = 22;
  static constexpr const char* IDENTITY = "BENCHSIM-DMM";
  static constexpr const char* SCPI_IDENTITY = "BENCHSIM,DMM,0,1.0";  // the four IEEE 488.2 fields
  static constexpr const char* OVERLOAD = "+1.000000000E+38";

  // Error register codes (ERR? answers the code and a short text).
  static constexpr int ERROR_NONE = 0;
  static constexpr int ERROR_UNKNOWN_COMMAND = 1;
  static constexpr int ERROR_BAD_PARAMETER = 2;

  Meter(VoltageSource source, SimLog& log, MeterFault fault = MeterFault::none, std::uint32_t seed = 1);

  bool present() const { return fault_ != MeterFault::absent && !gone_; }

  // Bytes the controller sent; `eoi` marks the message's last byte. Commands end at a
  // line feed (or at EOI); each is executed as it completes.
  void write(const std::uint8_t* bytes, std::size_t length, bool eoi);
  // Selected device clear: the unfinished input and the waiting output are dropped.
  void device_clear();

  // True when a message waits to be sent; with the trigger arm free-running, being asked
  // to talk takes a reading.
  bool ready_to_talk();
  // Seconds the waiting message took to measure (integration time plus trigger delay).
  double output_delay() const { return output_delay_; }
  // Counts the messages produced, so that the adapter can tell a new one.
  std::uint64_t output_serial() const { return output_serial_; }
  // A message waits to be sent (never triggers a reading: for byte streams, which only
  // answer queries).
  bool has_output() const { return output_sent_ < output_.size(); }
  // Up to `count` bytes of the waiting message; `end` is set with its last byte when the
  // meter marks message ends with EOI (END ON, and always for a SCPI reply).
  std::string talk(std::size_t count, bool* end);

  // The meter asserts SRQ while its error register holds an error.
  bool service_requested() const { return error_ != ERROR_NONE; }

  double range() const { return range_; }  // 0 while autoranging
  double nplc() const { return nplc_; }
  double delay() const { return delay_; }
  bool auto_zero() const { return auto_zero_; }
  bool display_on() const { return display_on_; }
  bool end_on() const { return end_on_; }
  int error() const { return error_; }

  // The standard ranges; a requested range selects the smallest that holds it.
  static double select_range(double volts);
  // Smallest step a reading shows on `range` at `nplc` power-line cycles.
  static double resolution(double range, double nplc);
  // Rms noise of a reading on `range` at `nplc`.
  static double noise(double range, double nplc);
  // The reading's text for `volts` measured on `range` at `nplc` (no noise added).
  static std::string format_reading(double volts, double range, double nplc);
  // The reading's text under the nan, inf and nul faults; empty under any other.
  static std::string dead_reading(MeterFault fault);
  // The malformed replies of the garbage fault, in turn.
  static std::string garbage_reply(std::uint64_t index);

 private:
  enum class Arm { automatic, hold };
  void reset();
  void preset();
  void finish_command(bool line_feed);
  void execute(const std::string& command);
  bool execute_scpi(const std::string& header, const std::string& argument);
  void fail(int error);
  void trigger(bool scpi = false);
  void produce(std::string message, double delay_seconds, bool scpi = false);

  VoltageSource source_;
  SimLog& log_;
  MeterFault fault_;
  std::mt19937 random_;

  std::string input_;
  bool input_overflow_ = false;
  std::string output_;
  std::size_t output_sent_ = 0;
  double output_delay_ = 0.0;
  std::uint64_t output_serial_ = 0;
  std::uint64_t garbage_count_ = 0;
  bool output_ends_ = false;  // the waiting message ends with EOI whatever END says
  bool gone_ = false;
  bool drop_after_output_ = false;  // the drop fault: gone once this reading is out
  std::uint64_t readings_ = 0;      // triggered since power-on
  std::string held_;                // the late fault: the reading not sent yet

  double range_ = 0.0;
  double nplc_ = 1.0;
  double delay_ = 0.0;
  bool auto_zero_ = true;
  bool display_on_ = true;
  bool end_on_ = false;
  Arm arm_ = Arm::automatic;
  int error_ = ERROR_NONE;
};

// A meter exchange as one printable log text: the line feed ending a command and the
// CR LF ending a reply are left out, other control bytes and backslashes escaped.
std::string meter_log_text(const std::string& bytes);

}  // namespace sim
