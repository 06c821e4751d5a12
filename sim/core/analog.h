// The analog side of a simulated bench source: offset DAC, compound DAC with its ranges
// and attenuation, the three outputs the test jig can select, the ADC on the
// calibration connection, and the relays. The firmware (Instrument) drives it with DAC
// codes and configuration codes; the meter and the ADC read it.
//
// Nominal behaviour:
//   offset DAC code c gives (c - 32768) * 10.5 / 32768 V on both outputs;
//   compound DAC: s = -((major - 32768) + (minor - 32768) / 234) * FS / 32768 * attenuation,
//   FS = 10.5, 5.25, 2.625 V for DAC ranges 0, 1, 2 (and 10.5 for 3, ATE);
//   positive = offset + s, negative = offset - s, differential = 2 s;
//   ADC (relay connected for calibration) reads the positive output, about +11894
//   codes per volt at low gain and about -4.25e6 codes per volt at high gain; connected
//   to the output it reads its own zero.
// A healthy board adds small gain and offset errors, a little noise and a tiny
// non-linearity, all well inside the functional tests' limits; the gain and zero
// errors are linear, so the firmware's calibration factors take them out.
//
// Named faults (the value 1, which a bare name gives, means the standard size):
//   major-stuck-bit[=N]      bit N of the major DAC stuck low (standard: bit 3; bits 0
//                            and 1 would hide in the linearity limit's noise)
//   minor-gain[=E]           minor DAC gain high by the fraction E (standard: 0.10)
//   offset-dac-gain[=E]      offset DAC gain high by E (standard: 0.08, which the
//                            firmware's factors still take out)
//   attenuator-tolerance[=C] attenuation setting C (1, 2 or 3) 2 % high (standard: 1, 0.75)
//   adc-low-gain[=E]         ADC gain at low gain high by E (standard: 0.05)
//   adc-high-gain[=E]        ADC gain at high gain high by E (standard: 0.05)
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/core/normal_noise.h"

namespace sim {

class AnalogModel {
 public:
  explicit AnalogModel(const std::map<std::string, double>& faults = {}, std::uint32_t seed = 1);

  // Fault names this model understands.
  static bool knows_fault(const std::string& name);

  void write_offset_dac(std::uint32_t code);
  void write_compound_dac(std::int32_t range, std::uint32_t minor, std::uint32_t major);
  void configure(std::int32_t code);  // KVS_HW_CONFIG 0..9; others ignored
  void set_jig_output(std::int32_t selection) { jig_output_ = selection; }

  double positive_output();
  double negative_output();
  double differential_output();
  // What the meter sees: the output the test jig selects (0 positive, 1 negative, 2 differential).
  double jig_voltage();
  // `count` ADC conversions of the positive output (on the calibration connection).
  void adc_convert(std::uint32_t count, double* average, std::int32_t* maximum, std::int32_t* minimum);

  // The settings as last written, for the firmware's own use.
  double attenuation() const;
  bool connected_for_calibration() const { return connected_for_cal_; }
  bool adc_gain_high() const { return adc_gain_high_; }

 private:
  double fault(const char* name, double standard, double absent) const;
  double offset_volts() const;
  double compound_volts() const;
  double noise(double sigma);

  std::map<std::string, double> faults_;
  NormalNoise random_;
  std::uint32_t offset_code_ = 32768;
  std::int32_t dac_range_ = 0;
  std::uint32_t minor_code_ = 32768;
  std::uint32_t major_code_ = 32768;
  std::int32_t attenuation_code_ = 0;
  bool bandwidth_high_ = true;
  bool adc_gain_high_ = false;
  bool connected_for_cal_ = true;
  std::int32_t jig_output_ = 0;

  // Errors of this board, set from the faults at construction.
  double offset_gain_ = 1.0;
  double minor_gain_ = 1.0;
  double attenuation_gain_[4] = {1.0, 1.0, 1.0, 1.0};
  double adc_gain_low_ = 1.0;
  double adc_gain_high_factor_ = 1.0;
  std::uint32_t major_stuck_mask_ = 0xFFFF;
};

}  // namespace sim
