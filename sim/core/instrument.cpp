/*
 * Carries out the numbered commands a host sends in USB blocks and holds the state they leave
 * behind: calibration factors, DAC codes, step sweep, clock and flash image. A block's parameters
 * are received first, then the command either replies straight on the link or goes to a dispatcher
 * that may also talk to the host through HostIo. Voltages become DAC codes through the calibration
 * factors, and calibration works out those factors by writing raw codes and reading the output
 * back. One non-recursive mutex guards the analog model and the output state; the DAC, step and
 * measuring helpers expect it held, while calibration, flash and upload routines take it
 * themselves and release it around host I/O.
 */
#include "sim/core/instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "sim/core/host_io.h"

namespace sim {

namespace {

// These values are matched against the param word of an incoming block, so they are part of the
// host protocol and cannot be renumbered on this side alone.
enum : std::uint32_t {
  TEST_JIG_CONTROL = 2,
  TEST_EXT_IRQ = 3,
  CORE_TIMER_TEST = 5,
  SERIAL_PORT_TEST = 6,
  SERIAL_PORT_READ_SETUP = 9,
  SERIAL_PORT_WRITE_SETUP = 10,
  DISABLE_SERIAL_CLOCK = 11,
  ADC_CLOCK_ENABLE = 12,
  CONFIG_CONTROL = 13,
  WRITE_OFFSET_DAC = 14,
  WRITE_COMPOUND_DAC = 15,
  READ_ADC = 16,
  USER_GP_BITS = 18,
  OUTPUT_VOLTAGE = 19,
  OFFSET_VOLTAGE = 20,
  VOLTAGE_STEP = 21,
  SET_SOURCE_CLOCK = 22,
  READ_SOURCE_CLOCK = 23,
  BOOT_FLASH = 24,
  SET_DEFAULT_CAL_FACTORS = 25,
  CALIBRATE = 26,
  UPLOAD_CAL_FACTORS = 27,
  ENABLE_STDIO = 28,
  READ_ID = 29,
};

// Open modes of the host's file service.
constexpr std::uint32_t MODE_READ_BINARY = 0x8000;
constexpr std::uint32_t MODE_WRITE_TEXT = 0x4301;

constexpr std::size_t MAX_PARAMETER_BLOCK = 4096;
// Bounds how long one request can keep the mutex, since the conversions run under it.
constexpr std::uint32_t MAX_ADC_CONVERSIONS = 1u << 20;
constexpr std::size_t MAX_STEP_POINTS = 1u << 20;
constexpr std::size_t FLASH_SIZE = 16u << 20;
// Also the end-of-file test in boot_flash: a read that returns fewer bytes than this is taken as
// the last one.
constexpr std::size_t FLASH_CHUNK = 4096;
constexpr const char* CAL_FILE = "benchsource.cal";

// The DAC codes are 16-bit with zero output in the middle: 0 to 65535 stands for -32768 to +32767
// around this value.
constexpr double MID_SCALE = 32768.0;
// Volts for 32768 codes away from mid-scale, so one offset code is about 0.32 mV.
constexpr double OFFSET_FULL_SCALE = 10.5;
constexpr double MINOR_PER_MAJOR = 234.0;
constexpr double DAC_FULL_SCALE[3] = {10.5, 5.25, 2.625};
// Holds for the low ADC gain, which is why internal_zero selects configuration 6 before it
// converts readings to volts.
constexpr double ADC_CODES_PER_VOLT_LOW = 11894.0;
// Calibration points: 0.9 of full scale either side of mid-scale.
constexpr double CAL_SPAN_CODES = 29491.0;
constexpr int CAL_READINGS = 2;
constexpr int PROBE_READINGS = 16;
constexpr std::uint32_t ZERO_CONVERSIONS = 4000;
// An uncalibrated board's factors are off by this much.
constexpr double UNCAL_GAIN = 1.0 + 600e-6;
constexpr double UNCAL_ZERO = 1.5e-3;
// A board whose compound DAC range 0 (the 10 V single-ended and 20 V differential
// outputs) drifted since its calibration, its gain high by this fraction: the 10 V
// single-ended accuracy about 473 uV against its 525 uV limit, inside it by about half
// the default meter's expanded uncertainty there (104 uV).
constexpr double GAIN_AT_LIMIT = 47.3e-6;

// Reads a little-endian word whatever the host's byte order: bytes 01 02 00 00 give 513. A word
// that would run past the end reads as 0, so a short parameter block behaves as if its missing
// fields were zero.
std::uint32_t word_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  if (offset + 4 > data.size()) return 0;
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

std::int32_t int_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::int32_t>(word_at(data, offset));
}

// Gathers the eight bytes from the most significant down, then copies the bits, which avoids an
// unaligned or type-punned access. A value cut short by the end of the block reads as 0.0.
double double_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  if (offset + 8 > data.size()) return 0.0;
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | data[offset + static_cast<std::size_t>(i)];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void put_word(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_double(std::uint8_t* bytes, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Text beyond 255 characters is cut off. The attribute lets the compiler check the arguments
// against the pattern.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

// The compound DAC range and the half-output that an output range needs.
void output_path(std::int32_t range, std::int32_t* dac_range, double* scale) {
  // Output ranges 3 to 6 reuse compound ranges 0, 1, 2 and 2 at half swing: 10 V on output range 3
  // needs 5 V from compound range 0.
  static constexpr std::int32_t DAC_RANGE_OF[7] = {0, 1, 2, 0, 1, 2, 2};
  std::int32_t r = range >= 0 && range <= 6 ? range : 0;
  *dac_range = DAC_RANGE_OF[r];
  *scale = r >= 3 ? 0.5 : 1.0;  // the differential output is twice the compound DAC's swing
}

// Console text goes out one line per request, as the firmware's printf flushes lines.
void say(HostIo* io, const std::string& text) {
  // A null io means stdio is not enabled, and the text is dropped, so callers can report without
  // testing for it.
  if (io == nullptr) return;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    io->print(text.substr(start, end - start));
    start = end;
  }
}

// Returns null for an unknown type; callers must test for that before building a string from it.
const char* cal_name(std::int32_t type) {
  switch (type) {
    case 0: return "EXTERNAL";
    case 1: return "INTERNAL";
    case 2: return "EXTERNAL AND INTERNAL";
    default: return nullptr;
  }
}

}  // namespace

bool Instrument::knows_fault(const std::string& name) {
  return name == "no-id" || name == "uncalibrated" || name == "step-skip" || name == "gain-at-limit" ||
         AnalogModel::knows_fault(name);
}

// Settles the factors first, by fault or by measurement, then applies the drift fault on top, and
// last puts the outputs in their starting state. The order matters: a measurement after the drift
// would cancel it.
Instrument::Instrument(Board& board)
    : board_(board),
      analog_(board.config().faults.named, static_cast<std::uint32_t>(board.index()) + 1),
      clock_set_at_(std::chrono::steady_clock::now()) {
  const auto& named = board.config().faults.named;
  if (auto skip = named.find("step-skip"); skip != named.end()) {
    // A fault value of exactly 1 selects point 6; another value is itself the index of the point
    // to skip.
    step_skip_ = skip->second == 1.0 ? 6 : static_cast<long>(skip->second);
  }
  if (named.count("uncalibrated") != 0) {
    // Factors that belong to no real board: the outputs are off until a calibration.
    factors_.offset_gain = UNCAL_GAIN;
    factors_.offset_zero = UNCAL_ZERO;
    for (int r = 0; r < 3; ++r) {
      factors_.output_gain[r] = UNCAL_GAIN;
      factors_.output_zero[r] = UNCAL_ZERO;
    }
  } else {
    // A healthy board left the factory calibrated against its own analog part.
    CalFactors measured;
    // Reads the analog model directly instead of through meter_voltage, which would lock the mutex
    // already held here. Averaging 16 readings reduces the effect of noise on the factors.
    Reader probe = [this](std::int32_t output) {
      analog_.set_jig_output(output);
      double sum = 0.0;
      for (int i = 0; i < PROBE_READINGS; ++i) sum += analog_.jig_voltage();
      return sum / PROBE_READINGS;
    };
    std::lock_guard lock(mutex_);
    // If the measurement is implausible, the factors keep their initial values.
    if (measure_factors(probe, &measured)) factors_ = measured;
  }
  if (auto drift = named.find("gain-at-limit"); drift != named.end()) {
    // A factor a little short of compound DAC range 0's gain: the output voltages of the
    // ranges it drives come out high by the fraction, until a calibration measures the
    // board again.
    factors_.output_gain[0] /= 1.0 + (drift->second == 1.0 ? GAIN_AT_LIMIT : drift->second);
  }
  // Measuring leaves the offset DAC far from mid-scale and the jig on another output, so both DACs
  // and the jig are set again here. The earlier lock ended with its block, so taking it again does
  // not deadlock.
  std::lock_guard lock(mutex_);
  write_offset_code(static_cast<std::uint32_t>(MID_SCALE));
  write_compound_codes(0, static_cast<std::uint32_t>(MID_SCALE), static_cast<std::uint32_t>(MID_SCALE));
  analog_.set_jig_output(jig_output_);
}

void Instrument::log(const std::string& text) { board_.log().event(board_.index(), text); }

// Returns a copy taken under the lock, so callers can format or send it at leisure. It must not be
// called with the lock held.
CalFactors Instrument::factors() {
  std::lock_guard lock(mutex_);
  return factors_;
}

std::vector<std::uint8_t> Instrument::flash_image() {
  std::lock_guard lock(mutex_);
  return flash_;
}

// Reads whichever output the jig last selected. It needs the lock, so external calibration has to
// release it while waiting for a meter reading.
double Instrument::meter_voltage() {
  std::lock_guard lock(mutex_);
  return analog_.jig_voltage();
}

// ---------------------------------------------------------------------------------

void Instrument::command(const UsbBlock& block, HostLink& link) {
  // The three commands that answer with data are never followed by a service.
  if (block.param == READ_ID) return read_id(link);
  if (block.param == READ_SOURCE_CLOCK) return read_clock(link);

  std::vector<std::uint8_t> data;
  if (block.length > MAX_PARAMETER_BLOCK) {
    log("parameter block of " + std::to_string(block.length) + " bytes refused");
  } else if (block.length > 0 && !link.receive_bytes(block.length, data)) {
    // The link failed before the parameters were complete, so the command is dropped without
    // acting on partial data.
    return;
  }
  if (block.param == READ_ADC) return read_adc(data, link);

  // Set before the test below, so the enabling command itself already gets a console. It then
  // stays on for later commands.
  if (block.param == ENABLE_STDIO) stdio_enabled_ = true;
  if (!stdio_enabled_) return act(block.param, data, nullptr);
  HostIo io(link);
  act(block.param, data, &io);
  // Each command that ran with a HostIo ends its own service, even if it printed nothing; the host
  // would otherwise not be told that the exchange is over.
  io.stop();
}

// The lock is deferred so that each case decides. Cases that touch the analog state lock here;
// calibration, flash, clock, upload and default factors lock inside their own functions and would
// deadlock if it were already held.
void Instrument::act(std::uint32_t code, const std::vector<std::uint8_t>& data, HostIo* io) {
  std::unique_lock lock(mutex_, std::defer_lock);
  switch (code) {
    case TEST_JIG_CONTROL:
      lock.lock();
      test_jig(int_at(data, 0), word_at(data, 4) != 0);
      break;
    case TEST_EXT_IRQ: {
      // Passes only for exactly eight words holding 0 to 7 in order; a missing, extra or swapped
      // word fails.
      bool counting = data.size() == 32;
      for (std::uint32_t i = 0; counting && i < 8; ++i) counting = word_at(data, 4 * i) == i;
      say(io, counting ? "EXT IRQ TEST PASSED\n" : "EXT IRQ TEST FAILED\n");
      break;
    }
    case CORE_TIMER_TEST:
      say(io, "Core timer: 1000 ticks in 1.000 ms\nCORE TIMER TEST PASSED\n");
      break;
    case SERIAL_PORT_TEST:
      say(io, "Serial port loopback: 256 bytes sent, 256 received\nSERIAL PORT TEST PASSED\n");
      break;
    case SERIAL_PORT_READ_SETUP:
    case SERIAL_PORT_WRITE_SETUP:
      for (std::size_t i = 0; i < 7; ++i) serial_setup_[i] = word_at(data, 4 * i);
      break;
    // Accepted with no effect; the case keeps it from being logged as unknown.
    case DISABLE_SERIAL_CLOCK: break;
    // Only the value 1 enables the clock. While it is off, read_adc answers with zero statistics.
    case ADC_CLOCK_ENABLE: adc_clock_enabled_ = word_at(data, 0) == 1; break;
    case CONFIG_CONTROL: {
      lock.lock();
      std::int32_t config = int_at(data, 0);
      analog_.configure(config);
      // The model gets the code as sent, while the attenuation, gain and relay choices are also
      // remembered here, because a calibration changes them in the model and must put them back
      // afterwards.
      if (config >= 0 && config <= 3) attenuation_code_ = config;
      if (config == 6 || config == 7) adc_gain_high_ = config == 7;
      if (config == 8 || config == 9) connected_for_cal_ = config == 8;
      break;
    }
    case WRITE_OFFSET_DAC:
      lock.lock();
      write_offset_code(word_at(data, 0));
      break;
    case WRITE_COMPOUND_DAC:
      lock.lock();
      write_compound_codes(int_at(data, 0), word_at(data, 4), word_at(data, 8));
      break;
    case USER_GP_BITS: user_bits_ = word_at(data, 0) & 0x101; break;
    case OUTPUT_VOLTAGE:
      lock.lock();
      // Ends a running sweep, so that a later edge on the jig's line cannot replace the voltage
      // just set.
      step_active_ = false;
      // Remembered as well as used, since voltage_step and advance_step drive this same range.
      output_range_ = std::clamp(int_at(data, 4), 0, 6);
      apply_output(output_range_, double_at(data, 8));
      break;
    case OFFSET_VOLTAGE:
      lock.lock();
      apply_offset(double_at(data, 8));
      break;
    case VOLTAGE_STEP:
      lock.lock();
      voltage_step(data);
      break;
    case SET_SOURCE_CLOCK: set_clock(data); break;
    case BOOT_FLASH: boot_flash(data, io); break;
    case SET_DEFAULT_CAL_FACTORS: set_default_factors(int_at(data, 0), io); break;
    case CALIBRATE: calibrate(int_at(data, 0), io); break;
    case UPLOAD_CAL_FACTORS: upload_factors(io); break;
    case ENABLE_STDIO:
      say(io, "Bench source console connected to the host\n");
      break;
    default: log("unknown instrument command " + std::to_string(code)); break;
  }
}

void Instrument::read_id(HostLink& link) {
  // With this fault the host gets no reply at all, not an empty or zero one.
  if (board_.config().faults.named.count("no-id") != 0) return;
  std::uint8_t reply[4];
  put_word(reply, board_.config().instrument_id);
  link.send(reply, sizeof reply);
}

// ---------------------------------------------------------------------------------
// Clock: runs from the last value set.

void Instrument::set_clock(const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(mutex_);
  // The words are seconds, minutes, hours and days: 4, 3, 2, 1 gives 93784 s. Widening before the
  // multiplication matters, as 30000 days is already more seconds than 32 bits can hold signed.
  clock_base_seconds_ = static_cast<std::int64_t>(int_at(data, 12)) * 86400 +
                        static_cast<std::int64_t>(int_at(data, 8)) * 3600 +
                        static_cast<std::int64_t>(int_at(data, 4)) * 60 + int_at(data, 0);
  // A steady clock keeps the instrument's time from jumping when the machine's own time is
  // changed.
  clock_set_at_ = std::chrono::steady_clock::now();
}

void Instrument::read_clock(HostLink& link) {
  std::int64_t now;
  {
    std::lock_guard lock(mutex_);
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clock_set_at_);
    now = clock_base_seconds_ + elapsed.count();
  }
  // Rounds down for times before day 0, where plain division would round towards zero. At -1 s the
  // day is -1 and the second of day 86399, that is 23:59:59, so the fields below stay
  // non-negative.
  std::int64_t day = now >= 0 ? now / 86400 : -((-now + 86399) / 86400);
  std::int64_t second_of_day = now - day * 86400;
  std::uint8_t reply[16];
  put_word(reply, static_cast<std::uint32_t>(second_of_day % 60));
  put_word(reply + 4, static_cast<std::uint32_t>(second_of_day / 60 % 60));
  put_word(reply + 8, static_cast<std::uint32_t>(second_of_day / 3600));
  put_word(reply + 12, static_cast<std::uint32_t>(static_cast<std::int32_t>(day)));
  link.send(reply, sizeof reply);
}

// ---------------------------------------------------------------------------------
// ADC: average, maximum and minimum of the requested number of conversions.

void Instrument::read_adc(const std::vector<std::uint8_t>& data, HostLink& link) {
  std::uint8_t reply[24] = {};
  // Only the work is limited; the reply returns the count word as the host sent it, along with the
  // word at offset 8.
  std::uint32_t count = std::min(word_at(data, 20), MAX_ADC_CONVERSIONS);
  double average = 0.0;
  std::int32_t maximum = 0;
  std::int32_t minimum = 0;
  // With the ADC clock off or no conversions asked for, the host still gets a full 24-byte reply,
  // with average, maximum and minimum at zero.
  if (adc_clock_enabled_ && count > 0) {
    std::lock_guard lock(mutex_);
    analog_.adc_convert(count, &average, &maximum, &minimum);
  }
  put_double(reply, average);
  put_word(reply + 8, word_at(data, 8));
  put_word(reply + 12, static_cast<std::uint32_t>(maximum));
  put_word(reply + 16, static_cast<std::uint32_t>(minimum));
  put_word(reply + 20, word_at(data, 20));
  link.send(reply, sizeof reply);
}

// ---------------------------------------------------------------------------------
// DACs, voltages and the test jig (the caller holds the lock).

void Instrument::write_offset_code(std::uint32_t code) {
  // Keeps the raw code because calibrations save it before they move the DAC and write it back
  // afterwards.
  offset_code_ = code;
  analog_.write_offset_dac(code);
}

void Instrument::write_compound_codes(std::int32_t range, std::uint32_t minor, std::uint32_t major) {
  dac_range_ = range;
  minor_code_ = minor;
  major_code_ = major;
  analog_.write_compound_dac(range, minor, major);
}

void Instrument::apply_offset(double volts) {
  // Inverts volts = gain * nominal + zero. With gain 1 and zero 0, 5.25 V is 16384 codes above the
  // middle, so code 49152.
  double nominal = (volts - factors_.offset_zero) / factors_.offset_gain;
  double code = std::round(nominal * MID_SCALE / OFFSET_FULL_SCALE) + MID_SCALE;
  // NaN would pass through the clamp, and converting it to an integer is undefined, so a
  // non-finite request becomes mid-scale.
  if (!std::isfinite(code)) code = MID_SCALE;
  write_offset_code(static_cast<std::uint32_t>(std::clamp(code, 0.0, 65535.0)));
}

void Instrument::apply_output(std::int32_t range, double volts) {
  std::int32_t dac_range;
  double scale;
  output_path(range, &dac_range, &scale);
  double swing = volts * scale;
  double nominal = (swing - factors_.output_zero[dac_range]) / factors_.output_gain[dac_range];
  // The compound DAC's output falls as its codes rise; the attenuator scales it.
  double codes = -nominal * MID_SCALE / (DAC_FULL_SCALE[dac_range] * analog_.attenuation());
  if (!std::isfinite(codes)) codes = 0.0;
  // The major code takes the nearest whole step and the minor code the remainder. For 1 V on range
  // 0 with ideal factors and attenuation 1, codes is -3120.76: major -3121 is written as 29647,
  // and the remaining 0.238 times 234 gives minor 56, written as 32824. The clamps keep both
  // within 0 to 65535 after the shift, so a request beyond full scale saturates.
  double major = std::clamp(std::round(codes), -32768.0, 32767.0);
  double minor = std::clamp(std::round((codes - major) * MINOR_PER_MAJOR), -32768.0, 32767.0);
  write_compound_codes(dac_range, static_cast<std::uint32_t>(minor + MID_SCALE),
                       static_cast<std::uint32_t>(major + MID_SCALE));
}

void Instrument::test_jig(std::int32_t output, bool irq) {
  jig_output_ = output;
  analog_.set_jig_output(output);
  // Only a change from low to high advances the sweep; repeating the command with the line still
  // high does nothing. The level is tracked even without a sweep, so a line already high must drop
  // before it can produce the first step.
  bool rising = irq && !irq_line_;
  irq_line_ = irq;
  if (rising && step_active_) advance_step();
}

// Up from start to stop, down again, and so on for the number of sweeps; the output
// is at the first point at once and moves one point per rising edge of the jig's line.
void Instrument::voltage_step(const std::vector<std::uint8_t>& data) {
  double start = double_at(data, 0);
  double stop = double_at(data, 8);
  std::int32_t num_step = int_at(data, 16);
  std::int32_t cycles = std::max(1, int_at(data, 20));
  // A zero enable word ends the sweep and programs 0 V on the current output range.
  if (word_at(data, 24) == 0) {
    step_active_ = false;
    apply_output(output_range_, 0.0);
    return;
  }
  // The count is checked first, so a negative one never reaches the unsigned conversion, and
  // widening before the product avoids signed overflow. A refused request leaves a sweep in
  // progress as it was.
  if (num_step < 1 || static_cast<std::size_t>(num_step) * static_cast<std::size_t>(cycles) > MAX_STEP_POINTS) {
    log("voltage step of " + std::to_string(num_step) + " points and " + std::to_string(cycles) + " sweeps refused");
    return;
  }
  std::vector<double> levels;
  for (std::int32_t k = 0; k < num_step; ++k) {
    // A single point is the start level, which also avoids dividing by zero. From 0 to 10 V in 5
    // points gives 0, 2.5, 5, 7.5 and 10.
    levels.push_back(num_step == 1 ? start : start + (stop - start) * k / (num_step - 1));
  }
  step_points_.assign(levels.begin(), levels.end());
  // Each further sweep leaves out its first level, because the output is already there. Levels 0,
  // 1, 2 with three sweeps give 0, 1, 2, 1, 0, 1, 2, so each turning point takes one edge, not
  // two.
  for (std::int32_t sweep = 1; sweep < cycles && num_step > 1; ++sweep) {
    if (sweep % 2 == 1) {
      step_points_.insert(step_points_.end(), levels.rbegin() + 1, levels.rend());
    } else {
      step_points_.insert(step_points_.end(), levels.begin() + 1, levels.end());
    }
  }
  step_index_ = 0;
  step_active_ = true;
  apply_output(output_range_, step_points_[0]);
}

void Instrument::advance_step() {
  if (step_index_ + 1 >= step_points_.size()) return;  // stays at the last point
  ++step_index_;
  // The step-skip fault passes over one point: with index 6 the sweep goes from point 5 to 7. The
  // last point is not skipped, so the sweep still ends at its proper level.
  if (static_cast<long>(step_index_) == step_skip_ && step_index_ + 1 < step_points_.size()) ++step_index_;
  apply_output(output_range_, step_points_[step_index_]);
}

// ---------------------------------------------------------------------------------
// Calibration.

bool Instrument::measure_factors(const Reader& read, CalFactors* measured) {
  // The reader selects jig output 0 or 1 and returns its voltage; it may drop the lock while
  // waiting but must hold it again on return. The DACs are left moved, so the caller has to
  // restore them.
  CalFactors result;
  double mid_positive[3] = {};
  for (std::int32_t r = 0; r < 3; ++r) {
    std::uint32_t mid = static_cast<std::uint32_t>(MID_SCALE);
    write_offset_code(mid);
    write_compound_codes(r, mid, mid);
    double positive = read(0);
    double negative = read(1);
    write_compound_codes(r, mid, static_cast<std::uint32_t>(MID_SCALE - CAL_SPAN_CODES));
    double high = read(0);
    double nominal_swing = CAL_SPAN_CODES * DAC_FULL_SCALE[r] / MID_SCALE;
    mid_positive[r] = positive;
    // With both DACs at mid-scale, the offset zero shifts the two outputs the same way and the
    // output zero shifts them in opposite ways. Readings of +3 mV and -1 mV give an output zero of
    // 2 mV and an offset zero of 1 mV.
    result.output_zero[r] = (positive - negative) / 2.0;
    // Taking the difference from the mid-scale reading cancels both zeros. The major code was
    // lowered because the output rises as the codes fall; on range 0 the nominal swing is about
    // 9.45 V.
    result.output_gain[r] = (high - positive) / nominal_swing;
    if (r == 0) result.offset_zero = (positive + negative) / 2.0;
  }
  // Back to range 0 at mid-scale, the state in which mid_positive[0] was read, so the difference
  // below comes from the offset DAC alone.
  write_compound_codes(0, static_cast<std::uint32_t>(MID_SCALE), static_cast<std::uint32_t>(MID_SCALE));
  write_offset_code(static_cast<std::uint32_t>(MID_SCALE + CAL_SPAN_CODES));
  double high = read(0);
  result.offset_gain = (high - mid_positive[0]) / (CAL_SPAN_CODES * OFFSET_FULL_SCALE / MID_SCALE);

  auto plausible = [](double gain, double zero) {
    // A missing meter reply arrives as NaN and is rejected here, as are readings far from what a
    // working output would give.
    return std::isfinite(gain) && std::isfinite(zero) && gain > 0.9 && gain < 1.1 && std::fabs(zero) < 0.5;
  };
  bool ok = plausible(result.offset_gain, result.offset_zero);
  for (int r = 0; r < 3; ++r) ok = ok && plausible(result.output_gain[r], result.output_zero[r]);
  // The caller's factors are written only when all of them pass, so there is never a mix of old
  // and new.
  if (ok) *measured = result;
  return ok;
}

void Instrument::calibrate(std::int32_t type, HostIo* io) {
  const char* name = cal_name(type);
  if (name == nullptr) {
    say(io, "Unknown calibration type " + std::to_string(type) + "\n");
    return;
  }
  bool external = type == 0 || type == 2;
  // External calibration reads the host's voltmeter and cannot run without a HostIo; internal
  // calibration can, and is then silent.
  if (external && io == nullptr) {
    log("external calibration needs host I/O");
    return;
  }
  say(io, std::string(name) + " CALIBRATION\n");
  if (external) {
    // Each point is programmed under the lock and read without it: the host's meter
    // reads this board's output from its own thread.
    std::unique_lock lock(mutex_);
    auto saved = std::make_tuple(offset_code_, dac_range_, minor_code_, major_code_, jig_output_);
    std::int32_t saved_attenuation = attenuation_code_;
    // measure_factors takes no account of attenuation, so the points are read at attenuation code
    // 0. Calling the model directly leaves attenuation_code_ alone.
    analog_.configure(0);
    Reader meter = [&](std::int32_t output) {
      analog_.set_jig_output(output);
      lock.unlock();
      double sum = 0.0;
      // One NaN makes the whole average NaN, so a single lost reading fails the calibration.
      for (int i = 0; i < CAL_READINGS; ++i) sum += io->voltmeter_read();
      lock.lock();
      return sum / CAL_READINGS;
    };
    CalFactors measured;
    bool ok = measure_factors(meter, &measured);
    if (ok) factors_ = measured;
    analog_.configure(saved_attenuation);
    // Raw codes are restored, not voltages, so the new factors take effect on the output only with
    // the next voltage command or sweep point.
    write_offset_code(std::get<0>(saved));
    write_compound_codes(std::get<1>(saved), std::get<2>(saved), std::get<3>(saved));
    jig_output_ = std::get<4>(saved);
    analog_.set_jig_output(jig_output_);
    CalFactors shown = factors_;
    lock.unlock();
    if (!ok) {
      say(io, "Voltmeter readings missing or out of range: factors not changed\nCALIBRATION FAILED\n");
      return;
    }
    say(io, format("  Offset DAC: gain %.6f zero %+.6f V\n", shown.offset_gain, shown.offset_zero));
    for (int r = 0; r < 3; ++r) {
      say(io, "  Range " + std::to_string(r) +
                format(": gain %.6f zero %+.6f V\n", shown.output_gain[r], shown.output_zero[r]));
    }
  }
  // For type 2 this runs after the external part and trims the zeros just measured; a failed
  // external part has already returned.
  if (type == 1 || type == 2) internal_zero(io);
  say(io, std::string(name) + " CALIBRATION DONE\n");
}

// Zeroes each output range through the board's own ADC: its reading with the relay on
// the output (no input) is its own zero, the one on the calibration path the output's.
void Instrument::internal_zero(HostIo* io) {
  std::unique_lock lock(mutex_);
  auto saved = std::make_tuple(offset_code_, dac_range_, minor_code_, major_code_);
  bool was_connected = connected_for_cal_;
  bool was_high = adc_gain_high_;
  std::int32_t saved_attenuation = attenuation_code_;
  analog_.configure(0);
  analog_.configure(6);
  std::int32_t high = 0;
  std::int32_t low = 0;
  analog_.configure(9);
  double adc_zero = 0.0;
  analog_.adc_convert(ZERO_CONVERSIONS, &adc_zero, &high, &low);
  analog_.configure(8);
  double errors[3];
  for (std::int32_t r = 0; r < 3; ++r) {
    // Asks for 0 V with the present factors, so what the ADC still sees above its own zero is the
    // error left in the output zero.
    apply_offset(0.0);
    apply_output(r, 0.0);  // the single-ended range r runs on compound DAC range r
    double reading = 0.0;
    analog_.adc_convert(ZERO_CONVERSIONS, &reading, &high, &low);
    // A reading 119 codes above the ADC's zero is about 10 mV, which is added to the stored zero
    // so that later outputs are programmed that much lower.
    errors[r] = (reading - adc_zero) / ADC_CODES_PER_VOLT_LOW;
    factors_.output_zero[r] += errors[r];
  }
  analog_.configure(saved_attenuation);
  analog_.configure(was_high ? 7 : 6);
  analog_.configure(was_connected ? 8 : 9);
  write_offset_code(std::get<0>(saved));
  write_compound_codes(std::get<1>(saved), std::get<2>(saved), std::get<3>(saved));
  // Released before printing, because console output waits on the host.
  lock.unlock();
  for (int r = 0; r < 3 && io != nullptr; ++r) {
    say(io, "  Range " + std::to_string(r) + format(": zero corrected by %+.6f V\n", errors[r]));
  }
}

void Instrument::set_default_factors(std::int32_t selector, HostIo* io) {
  const char* name = cal_name(selector);
  if (name == nullptr) {
    say(io, "Unknown calibration type " + std::to_string(selector) + "\n");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    factors_ = CalFactors{};
  }
  say(io, std::string("Default ") + name + " calibration factors restored\n");
}

void Instrument::upload_factors(HostIo* io) {
  if (io == nullptr) {
    log("uploading calibration factors needs host I/O");
    return;
  }
  // Works from a copy, so the mutex is not held during the file transfer.
  CalFactors shown = factors();
  std::string text = "# bench source calibration factors: volts = gain * nominal + zero\n";
  text += format("offset_dac %.9f %+.9f\n", shown.offset_gain, shown.offset_zero);
  for (int r = 0; r < 3; ++r) {
    text += "range_" + std::to_string(r) + format(" %.9f %+.9f\n", shown.output_gain[r], shown.output_zero[r]);
  }
  std::uint32_t handle = io->open(CAL_FILE, MODE_WRITE_TEXT);
  if (handle == 0) {
    say(io, std::string("Cannot create '") + CAL_FILE + "': factors not uploaded\n");
    return;
  }
  // Closed before the result is checked, so the handle is released on failure too. A short write
  // counts as failure, as does -1.
  std::int32_t written = io->write(handle, text);
  io->close(handle);
  if (written != static_cast<std::int32_t>(text.size())) {
    say(io, std::string("Writing '") + CAL_FILE + "' failed\n");
    return;
  }
  say(io, std::string("Calibration factors written to '") + CAL_FILE + "'\n");
}

void Instrument::boot_flash(const std::vector<std::uint8_t>& data, HostIo* io) {
  if (io == nullptr) {
    log("boot flash update needs host I/O");
    return;
  }
  // The name ends at its terminator or at the end of the block, whichever comes first.
  std::size_t length = 0;
  while (length < data.size() && data[length] != 0) ++length;
  std::string name(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  std::uint32_t handle = io->open(name, MODE_READ_BINARY);
  if (handle == 0) {
    say(io, "Cannot open '" + name + "': flash not updated\n");
    return;
  }
  std::vector<std::uint8_t> image;
  bool too_large = false;
  for (;;) {
    std::string chunk;
    std::int32_t result = 0;
    if (!io->read(handle, FLASH_CHUNK, chunk, &result)) break;
    // Checked before the chunk is added, so the image never grows past 16 MiB; a file of exactly
    // that size is accepted.
    if (image.size() + chunk.size() > FLASH_SIZE) {
      too_large = true;
      break;
    }
    image.insert(image.end(), chunk.begin(), chunk.end());
    // A short chunk is the end of the file: 10000 bytes arrive as 4096, 4096 and 1808. A file that
    // is an exact multiple of 4096 takes one more, empty read.
    if (result <= 0 || chunk.size() < FLASH_CHUNK) break;
  }
  io->close(handle);
  if (too_large) {
    say(io, "'" + name + "' is larger than the boot flash: flash not updated\n");
    return;
  }
  std::uint32_t checksum = 0;
  // A plain byte sum modulo 2^32: bytes 01 02 FF give 0x00000102. It does not depend on the order
  // of the bytes.
  for (std::uint8_t byte : image) checksum += byte;
  {
    // The image is replaced in one step after the transfer, so flash_image returns either the old
    // contents or the new, never a mixture.
    std::lock_guard lock(mutex_);
    flash_ = image;
  }
  char sum[16];
  std::snprintf(sum, sizeof sum, "0x%08X", checksum);
  say(io, "Programmed " + std::to_string(image.size()) + " bytes from '" + name + "' into boot flash, checksum " +
            sum + "\n");
}

}  // namespace sim
