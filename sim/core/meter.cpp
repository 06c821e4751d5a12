/*
 * Takes a simulated multimeter's command bytes and turns them into settings, error codes and reply
 * text. Bytes gather in input_ until a line feed or EOI; the finished line is tried against the
 * meter's own commands first and, when no keyword matches, against SCPI. Queries and readings both
 * end in produce(), which puts one message in output_, and talk() hands that out in pieces. A
 * reading is taken on command, or by ready_to_talk() while the trigger arm is automatic. Faults
 * change behaviour in trigger(), produce(), talk() and ready_to_talk(), so the command parsing
 * does not know about them.
 */
#include "sim/core/meter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {

namespace {

// Must stay in ascending order: select_range() returns the first entry that fits. The last one,
// with the overrange, sets the 1200 V limit for range commands.
constexpr double RANGES[] = {0.1, 1.0, 10.0, 100.0, 1000.0};
constexpr double OVERRANGE = 1.2;  // a range reads up to 120 % of its nominal value
constexpr double LINE_FREQUENCY = 50.0;
// Bytes kept of one line. Byte 1025 sets input_overflow_, and the whole line then fails as an
// unknown command.
constexpr std::size_t MAX_COMMAND = 1024;

// The casts to unsigned char are needed because isspace and toupper are undefined for negative
// values, which bytes from 0x80 up can give as plain char.
std::string upper_trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
  std::string result = text.substr(begin, end - begin);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// A finite number that fills the whole text.
bool parse_number(const std::string& text, double* value) {
  // Without this test an empty text would pass as 0, since strtod would stop at the start, which
  // is also the end.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // Comparing with the text's end refuses "10V"; isfinite refuses "INF", "NAN" and "1E999", which
  // overflows to infinity.
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

// SCPI headers in their short form: the long form of each node is accepted too.
constexpr std::pair<const char*, const char*> SCPI_LONG_FORMS[] = {
    {"VOLTAGE", "VOLT"}, {"RANGE", "RANG"},   {"TRIGGER", "TRIG"},  {"DELAY", "DEL"},   {"SOURCE", "SOUR"},
    {"COUNT", "COUN"},   {"SAMPLE", "SAMP"},  {"CONFIGURE", "CONF"}, {"SYSTEM", "SYST"}, {"ERROR", "ERR"},
    {"SENSE", "SENS"},   {"IMMEDIATE", "IMM"}, {"REMOTE", "REM"},    {"LOCAL", "LOC"},
};

// An upper-case SCPI header in its canonical short form: no leading colon, long forms
// shortened, the optional SENSe root and the optional DC node of VOLTage left out.
std::string scpi_canonical(const std::string& header) {
  // For example ":SENSE:VOLTAGE:DC:RANGE" loses its colon, then SENS as the optional root and DC
  // after VOLT, and comes out as "VOLT:RANG".
  std::string canonical;
  std::size_t start = header.starts_with(":") ? 1 : 0;
  bool first = true;
  // The last node sets start to size + 1, which ends the loop. With <= an empty node after a
  // trailing colon is still seen, so "READ?:" does not pass for "READ?".
  while (start <= header.size()) {
    std::size_t colon = header.find(':', start);
    std::string node = header.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? header.size() + 1 : colon + 1;
    // The question mark comes off for the table lookup and goes back on afterwards, so "ERROR?"
    // becomes "ERR?".
    bool query = node.ends_with("?");
    if (query) node.pop_back();
    for (const auto& [long_form, short_form] : SCPI_LONG_FORMS) {
      if (node == long_form) node = short_form;
    }
    // A node "DC?" is kept: dropping it would lose the question mark, and "CONF:VOLT:DC?" would
    // run as the setting CONF:VOLT.
    bool optional = (first && node == "SENS") || (node == "DC" && canonical.ends_with("VOLT") && !query);
    first = false;
    if (optional) continue;
    canonical += (canonical.empty() ? "" : ":") + node + (query ? "?" : "");
  }
  return canonical;
}

// ONCE counts as off, as it does for AZERO. An unknown argument leaves *on unchanged.
bool scpi_switch(const std::string& argument, bool* on) {
  if (argument == "ON" || argument == "1") *on = true;
  else if (argument == "OFF" || argument == "0" || argument == "ONCE") *on = false;
  else return false;
  return true;
}

}  // namespace

// An unknown name leaves *fault as it was.
bool parse_meter_fault(const std::string& name, MeterFault* fault) {
  if (name == "none") *fault = MeterFault::none;
  else if (name == "absent") *fault = MeterFault::absent;
  else if (name == "timeout") *fault = MeterFault::timeout;
  else if (name == "garbage") *fault = MeterFault::garbage;
  else if (name == "nan") *fault = MeterFault::nan;
  else if (name == "inf") *fault = MeterFault::infinite;
  else if (name == "drop") *fault = MeterFault::drop;
  else if (name == "late") *fault = MeterFault::late;
  else if (name == "double") *fault = MeterFault::doubled;
  else if (name == "nul") *fault = MeterFault::nul;
  else return false;
  return true;
}

std::string meter_log_text(const std::string& bytes) {
  std::string text;
  // As unsigned char, byte 0xff prints as \xff; a negative char would be sign-extended by %02x.
  for (unsigned char c : bytes) {
    // Backslashes are doubled so that a real backslash followed by r cannot be mistaken in the log
    // for a carriage return.
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

Meter::Meter(VoltageSource source, SimLog& log, MeterFault fault, std::uint32_t seed)
    : source_(std::move(source)), log_(log), fault_(fault), random_(seed) {
  reset();
}

// The sign is ignored and the overrange counts: 1.1 V still fits the 1 V range, while -1.5 V needs
// the 10 V range.
double Meter::select_range(double volts) {
  for (double range : RANGES) {
    if (std::fabs(volts) <= range * OVERRANGE) return range;
  }
  // Reached above 1200 V, and for NaN, for which no comparison holds.
  return RANGES[std::size(RANGES) - 1];
}

// Longer integration gives finer steps: on the 10 V range 1 uV at NPLC 1 and 0.1 uV from NPLC 10.
double Meter::resolution(double range, double nplc) {
  if (nplc >= 10.0) return range * 1e-8;
  if (nplc >= 1.0) return range * 1e-7;
  if (nplc >= 0.1) return range * 1e-6;
  return range * 1e-5;
}

// Falls with the square root of the integration time: on the 10 V range 1 uV at NPLC 1, 0.1 uV at
// NPLC 100. The nplc must be above zero; the commands that set it accept nothing below 0.0001.
double Meter::noise(double range, double nplc) { return range * 1e-7 / std::sqrt(nplc); }

std::string Meter::format_reading(double volts, double range, double nplc) {
  // Written as a negated <= so that NaN, too, reads as overload.
  if (!(std::fabs(volts) <= range * OVERRANGE)) return OVERLOAD;
  double step = resolution(range, nplc);
  // On the 10 V range at NPLC 1, 1.23456784 V is 1234567.84 steps of 1 uV, rounds to 1234568 and
  // is shown as +1.234568000E+00.
  double shown = std::round(volts / step) * step;
  if (shown == 0.0) shown = 0.0;  // no "-0"
  char text[32];
  std::snprintf(text, sizeof text, "%+.9E", shown);
  return text;
}

std::string Meter::dead_reading(MeterFault fault) {
  if (fault == MeterFault::nan) return "NAN";
  if (fault == MeterFault::infinite) return "+INF";
  // Built from a count, because a literal of NUL characters would convert to an empty string,
  // which here means a normal reading.
  if (fault == MeterFault::nul) return std::string(4, '\0');
  return "";
}

std::string Meter::garbage_reply(std::uint64_t index) {
  switch (index % 5) {
    case 0:
      return "GARBLED IDENTIFICATION";  // no CR LF
    case 1:
      return "NOT A NUMBER\r\n";
    case 2:
      return "-0.25" + std::string(1495, '0');  // longer than any reply buffer, no CR LF
    case 3:
      return "5";  // a number without its CR LF
    default:
      return std::string("\xff\xfe\x00\x01 binary\r\n", 12);
  }
}

// The reading counter, the garbage counter and gone_ are left alone, so a RESET neither brings a
// dropped meter back nor makes the next reading count as the first again.
void Meter::reset() {
  preset();
  end_on_ = false;
  error_ = ERROR_NONE;
  device_clear();
}

// END and the error register keep their state here; reset() clears them itself. A range_ of 0
// means autorange.
void Meter::preset() {
  range_ = 0.0;
  nplc_ = 1.0;
  delay_ = 0.0;
  auto_zero_ = true;
  display_on_ = true;
  arm_ = Arm::automatic;
}

void Meter::device_clear() {
  input_.clear();
  input_overflow_ = false;
  output_.clear();
  output_sent_ = 0;
  held_.clear();  // a clear aborts the reading that was to go out late
}

void Meter::write(const std::uint8_t* bytes, std::size_t length, bool eoi) {
  if (!present()) return;
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(bytes[i]);
    // A carriage return before the line feed stays in input_ and is trimmed in execute(), though
    // the log still shows it.
    if (c == '\n') finish_command(true);
    else if (input_.size() < MAX_COMMAND) input_ += c;
    else input_overflow_ = true;  // kept from growing; such a line is no command
  }
  // When the line feed itself carries EOI, input_ is already empty and the command is not finished
  // twice.
  if (eoi && (!input_.empty() || input_overflow_)) finish_command(false);
}

void Meter::finish_command(bool line_feed) {
  // Logged before execution so that the W line precedes the R line of any reply it causes.
  log_.meter("W", meter_log_text(input_) + (input_overflow_ ? "..." : "") +
                      (line_feed ? "" : " (EOI without line feed)"));
  if (input_overflow_) fail(ERROR_UNKNOWN_COMMAND);
  else execute(input_);
  input_.clear();
  input_overflow_ = false;
}

void Meter::fail(int error) {
  // The first error stays until ERR?, SYST:ERR?, *CLS or a reset clears it; later ones are
  // dropped.
  if (error_ == ERROR_NONE) error_ = error;
}

void Meter::execute(const std::string& line) {
  // This copy matters: `line` refers to input_, which RESET and *RST clear while the command is
  // still running.
  std::string command = upper_trimmed(line);
  if (command.empty()) return;
  std::string keyword = command;
  std::string argument;
  if (std::size_t blank = command.find_first_of(" \t"); blank != std::string::npos) {
    keyword = command.substr(0, blank);
    argument = upper_trimmed(command.substr(blank));
  }
  double number = 0.0;
  // Keywords tested with argument.empty() fall through to the SCPI set when given an argument, so
  // "RESET 1" ends as an unknown command.
  if (keyword == "RESET" && argument.empty()) {
    reset();
  } else if (keyword == "PRESET") {
    if (argument == "NORM") preset();
    else fail(ERROR_BAD_PARAMETER);
  } else if (keyword == "END") {
    if (argument == "ON" || argument == "ALWAYS") end_on_ = true;
    else if (argument == "OFF") end_on_ = false;
    else fail(ERROR_BAD_PARAMETER);
  } else if (keyword == "ID?" && argument.empty()) {
    produce(std::string(IDENTITY) + "\r\n", 0.0);
  } else if (keyword == "ERR?" && argument.empty()) {
    // Indexed by the error code, so the order must follow the ERROR_ constants; the SYST:ERR?
    // table has the same rule.
    static const char* const texts[] = {"NO ERROR", "UNKNOWN COMMAND", "PARAMETER OUT OF RANGE"};
    produce(std::to_string(error_) + "," + texts[error_] + "\r\n", 0.0);
    error_ = ERROR_NONE;
  } else if (keyword == "DISP") {
    if (argument == "ON") display_on_ = true;
    else if (argument == "OFF") display_on_ = false;
    else fail(ERROR_BAD_PARAMETER);
  } else if (keyword == "TARM") {
    if (argument == "HOLD") {
      arm_ = Arm::hold;
    } else if (argument == "AUTO") {
      arm_ = Arm::automatic;
    } else if (argument == "SGL") {
      // Holding the arm keeps ready_to_talk() from taking another reading once this one has been
      // sent.
      arm_ = Arm::hold;
      trigger();
    } else {
      fail(ERROR_BAD_PARAMETER);
    }
  } else if (keyword == "DCV") {
    // DCV 5 selects the 10 V range; DCV 1300 is an error and leaves range_ unchanged.
    if (argument.empty() || argument == "AUTO") range_ = 0.0;
    else if (parse_number(argument, &number) && std::fabs(number) <= RANGES[4] * OVERRANGE)
      range_ = select_range(number);
    else fail(ERROR_BAD_PARAMETER);
  } else if (keyword == "NPLC") {
    if (parse_number(argument, &number) && number >= 0.0001 && number <= 1000.0) nplc_ = number;
    else fail(ERROR_BAD_PARAMETER);
  } else if (keyword == "DELAY") {
    if (parse_number(argument, &number) && number >= 0.0 && number <= 3600.0) delay_ = number;
    else fail(ERROR_BAD_PARAMETER);
  } else if (keyword == "AZERO") {
    if (argument == "ON") auto_zero_ = true;
    else if (argument == "OFF" || argument == "ONCE") auto_zero_ = false;
    else fail(ERROR_BAD_PARAMETER);
  } else if (!execute_scpi(keyword, argument)) {
    fail(ERROR_UNKNOWN_COMMAND);
  }
}

// False when `header` is no SCPI command this meter knows.
bool Meter::execute_scpi(const std::string& header, const std::string& argument) {
  const std::string command = scpi_canonical(header);
  double number = 0.0;
  bool on = false;
  // Parses and checks in one step, leaving the value in `number` for the caller to store.
  auto number_in = [&](double low, double high) {
    return parse_number(argument, &number) && number >= low && number <= high;
  };
  if (command == "*RST" && argument.empty()) {
    reset();
    arm_ = Arm::hold;  // a SCPI meter measures only when told
  } else if (command == "*CLS" && argument.empty()) {
    error_ = ERROR_NONE;
  } else if (command == "*IDN?" && argument.empty()) {
    produce(std::string(SCPI_IDENTITY) + "\n", 0.0, true);
  } else if (command == "CONF:VOLT" || command == "VOLT:RANG") {
    if (argument.empty() || argument == "AUTO" || argument == "DEF") range_ = 0.0;
    else if (number_in(-RANGES[4] * OVERRANGE, RANGES[4] * OVERRANGE)) range_ = select_range(number);
    else fail(ERROR_BAD_PARAMETER);
    // CONF also stops free-running readings, while VOLT:RANG leaves the arm alone.
    if (command == "CONF:VOLT") arm_ = Arm::hold;
  } else if (command == "VOLT:RANG:AUTO") {
    if (!scpi_switch(argument, &on)) fail(ERROR_BAD_PARAMETER);
    else if (on) range_ = 0.0;
  } else if (command == "VOLT:NPLC") {
    if (number_in(0.0001, 1000.0)) nplc_ = number;
    else fail(ERROR_BAD_PARAMETER);
  } else if (command == "TRIG:DEL") {
    if (number_in(0.0, 3600.0)) delay_ = number;
    else fail(ERROR_BAD_PARAMETER);
  } else if (command == "ZERO:AUTO") {
    if (scpi_switch(argument, &on)) auto_zero_ = on;
    else fail(ERROR_BAD_PARAMETER);
  } else if (command == "TRIG:SOUR") {
    if (argument != "IMM" && argument != "IMMEDIATE" && argument != "BUS" && argument != "EXT") fail(ERROR_BAD_PARAMETER);
  } else if (command == "TRIG:COUN" || command == "SAMP:COUN") {
    if (!number_in(1.0, 1e6)) fail(ERROR_BAD_PARAMETER);
  } else if (command == "READ?" && argument.empty()) {
    arm_ = Arm::hold;
    trigger(true);
  } else if (command == "SYST:ERR?" && argument.empty()) {
    static const char* const texts[] = {"+0,\"No error\"", "-113,\"Undefined header\"", "-222,\"Data out of range\""};
    produce(std::string(texts[error_]) + "\n", 0.0, true);
    error_ = ERROR_NONE;
  } else if ((command == "SYST:REM" || command == "SYST:LOC") && argument.empty()) {
  } else {
    return false;
  }
  return true;
}

void Meter::trigger(bool scpi) {
  double volts = source_ ? source_() : 0.0;
  // Autorange judges the voltage before noise is added, so noise near a limit cannot change the
  // range.
  double range = range_ > 0.0 ? range_ : select_range(volts);
  std::normal_distribution<double> spread(0.0, noise(range, nplc_));
  std::string text = dead_reading(fault_);
  if (text.empty()) text = format_reading(volts + spread(random_), range, nplc_);
  std::string message = text + (scpi ? "\n" : "\r\n");
  bool first = readings_++ == 0;
  // The message waits in held_ and nothing goes out now; produce() puts it in front of the next
  // message.
  if (first && fault_ == MeterFault::late) {
    held_ = message;
    return;
  }
  if (first && fault_ == MeterFault::doubled) message += message;
  // NPLC 10 with no trigger delay gives 10 / 50 = 0.2 s.
  produce(message, delay_ + nplc_ / LINE_FREQUENCY, scpi);
  if (fault_ == MeterFault::drop) drop_after_output_ = true;
}

void Meter::produce(std::string message, double delay_seconds, bool scpi) {
  if (fault_ == MeterFault::timeout) return;  // it measures, but never talks
  if (fault_ == MeterFault::garbage) message = garbage_reply(garbage_count_++);
  // The exchange also empties held_, so a late reading goes out once.
  message = std::exchange(held_, std::string()) + message;
  std::string shown = message;
  if (shown.ends_with("\r\n")) shown.resize(shown.size() - 2);
  else if (scpi && shown.ends_with("\n")) shown.pop_back();
  log_.meter("R", meter_log_text(shown));
  // Replies do not queue: output not yet read is replaced.
  output_ = std::move(message);
  output_sent_ = 0;
  output_delay_ = delay_seconds;
  output_ends_ = scpi;
  ++output_serial_;
}

bool Meter::ready_to_talk() {
  if (!present() || fault_ == MeterFault::timeout) return false;
  // A waiting message goes out before any new reading is taken.
  if (output_sent_ < output_.size()) return true;
  if (arm_ != Arm::automatic) return false;
  trigger();
  // Checked again because a late first reading leaves no output.
  return output_sent_ < output_.size();
}

std::string Meter::talk(std::size_t count, bool* end) {
  std::size_t take = std::min(count, output_.size() - output_sent_);
  std::string bytes = output_.substr(output_sent_, take);
  output_sent_ += take;
  *end = false;
  // An 18-byte reading asked for 10 bytes at a time goes out as 10 and 8, and only the second
  // piece can set `end`.
  if (output_sent_ == output_.size()) {
    *end = (end_on_ || output_ends_) && take > 0;
    output_.clear();
    output_sent_ = 0;
    // The drop fault takes effect only here, so the host still gets the whole reading.
    if (drop_after_output_) gone_ = true;
  }
  return bytes;
}

}  // namespace sim
