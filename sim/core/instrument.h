// The bench source behind the board's USB_CMND_BENCH_SOURCE: instrument commands and
// their parameter blocks, serviced mode, and the analog state the meter reads.
//
// The firmware turns the library's output and offset voltages into DAC codes through
// calibration factors it keeps: for the offset DAC and for each compound DAC range, a
// gain and a zero such that volts = gain * nominal volts + zero. A healthy board boots
// with factors measured from its own analog part; an uncalibrated one boots with
// factors that do not match it, and one with gain-at-limit[=E] with compound DAC range
// 0's gain factor short by the fraction E (standard 47.3e-6), until a calibration runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/core/analog.h"
#include "sim/core/board.h"

namespace sim {

class HostIo;

struct CalFactors {
  double offset_gain = 1.0;
  double offset_zero = 0.0;
  double output_gain[3] = {1.0, 1.0, 1.0};  // per compound DAC range 0, 1, 2
  double output_zero[3] = {0.0, 0.0, 0.0};
};

class Instrument {
 public:
  explicit Instrument(Board& board);

  // Fault names this model understands (for Faults::parse), the analog model's included.
  static bool knows_fault(const std::string& name);

  // One USB_CMND_BENCH_SOURCE block: takes its parameter block, acts, answers.
  void command(const UsbBlock& block, HostLink& link);
  // The voltage at the output that the test jig connects to the meter.
  double meter_voltage();

  // For tests: the factors in use and the boot-flash image last programmed.
  CalFactors factors();
  std::vector<std::uint8_t> flash_image();

 private:
  // Reads the output the jig selects (0 positive, 1 negative), in volts; NaN when no reading came.
  using Reader = std::function<double(std::int32_t output)>;

  void act(std::uint32_t code, const std::vector<std::uint8_t>& data, HostIo* io);
  void read_id(HostLink& link);
  void read_clock(HostLink& link);
  void read_adc(const std::vector<std::uint8_t>& data, HostLink& link);
  void set_clock(const std::vector<std::uint8_t>& data);
  void test_jig(std::int32_t output, bool irq);
  void voltage_step(const std::vector<std::uint8_t>& data);
  void advance_step();
  void calibrate(std::int32_t type, HostIo* io);
  void internal_zero(HostIo* io);
  void upload_factors(HostIo* io);
  void boot_flash(const std::vector<std::uint8_t>& data, HostIo* io);
  void set_default_factors(std::int32_t selector, HostIo* io);

  // Measures fresh factors through `read`; false (factors untouched) when a reading is
  // missing or implausible.
  bool measure_factors(const Reader& read, CalFactors* measured);
  // Programs the DACs for a voltage through the factors (caller holds the lock).
  void apply_offset(double volts);
  void apply_output(std::int32_t range, double volts);
  void write_offset_code(std::uint32_t code);
  void write_compound_codes(std::int32_t range, std::uint32_t minor, std::uint32_t major);
  void log(const std::string& text);

  Board& board_;
  std::mutex mutex_;  // the meter reads the analog part from its own thread
  AnalogModel analog_;
  CalFactors factors_;
  bool stdio_enabled_ = false;

  // What the DACs and the jig were last given, so that a calibration can put them back.
  std::uint32_t offset_code_ = 32768;
  std::int32_t dac_range_ = 0;
  std::uint32_t minor_code_ = 32768;
  std::uint32_t major_code_ = 32768;
  std::int32_t attenuation_code_ = 0;
  bool connected_for_cal_ = true;
  bool adc_gain_high_ = false;
  std::int32_t jig_output_ = 0;
  bool irq_line_ = false;
  std::int32_t output_range_ = 0;  // range of the last output voltage, used by the step function

  bool adc_clock_enabled_ = true;
  std::uint32_t user_bits_ = 0;
  std::uint32_t serial_setup_[7] = {};

  std::int64_t clock_base_seconds_ = 0;  // seconds since day 0 when last set
  std::chrono::steady_clock::time_point clock_set_at_;

  std::vector<double> step_points_;
  std::size_t step_index_ = 0;
  bool step_active_ = false;
  long step_skip_ = -1;  // a faulty board jumps over this point

  std::vector<std::uint8_t> flash_;
};

}  // namespace sim
