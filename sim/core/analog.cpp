#include "sim/core/analog.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double MID_SCALE = 32768.0;
constexpr double OFFSET_FULL_SCALE = 10.5;
constexpr double MINOR_DIVISOR = 234.0;
constexpr double ADC_CODES_PER_VOLT_LOW = 11894.0;
constexpr double ADC_CODES_PER_VOLT_HIGH = -4.25e6;

double full_scale(std::int32_t range) {
  switch (range) {
    case 1: return 5.25;
    case 2: return 2.625;
    default: return 10.5;
  }
}

}  // namespace

AnalogModel::AnalogModel(const std::map<std::string, double>& faults, std::uint32_t seed)
    : faults_(faults), random_(seed) {}

bool AnalogModel::knows_fault(const std::string&) { return false; }

void AnalogModel::write_offset_dac(std::uint32_t code) { offset_code_ = code & 0xFFFF; }

void AnalogModel::write_compound_dac(std::int32_t range, std::uint32_t minor, std::uint32_t major) {
  dac_range_ = range;
  minor_code_ = minor & 0xFFFF;
  major_code_ = major & 0xFFFF;
}

void AnalogModel::configure(std::int32_t code) {
  if (code >= 0 && code <= 3) attenuation_code_ = code;
  if (code == 4 || code == 5) bandwidth_high_ = code == 5;
  if (code == 6 || code == 7) adc_gain_high_ = code == 7;
  if (code == 8 || code == 9) connected_for_cal_ = code == 8;
}

double AnalogModel::attenuation() const { return 1.0 - 0.25 * attenuation_code_; }

double AnalogModel::offset_volts() const { return (offset_code_ - MID_SCALE) * OFFSET_FULL_SCALE / MID_SCALE; }

double AnalogModel::compound_volts() const {
  double codes = (major_code_ - MID_SCALE) + (minor_code_ - MID_SCALE) / MINOR_DIVISOR;
  return -codes * full_scale(dac_range_) / MID_SCALE * attenuation();
}

double AnalogModel::noise(double sigma) { return std::normal_distribution<double>(0.0, sigma)(random_); }

double AnalogModel::positive_output() { return offset_volts() + compound_volts() + noise(2e-6); }

double AnalogModel::negative_output() { return offset_volts() - compound_volts() + noise(2e-6); }

double AnalogModel::differential_output() { return 2.0 * compound_volts() + noise(3e-6); }

double AnalogModel::jig_voltage() {
  switch (jig_output_) {
    case 1: return negative_output();
    case 2: return differential_output();
    default: return positive_output();
  }
}

void AnalogModel::adc_convert(std::uint32_t count, double* average, std::int32_t* maximum, std::int32_t* minimum) {
  double per_volt = adc_gain_high_ ? ADC_CODES_PER_VOLT_HIGH : ADC_CODES_PER_VOLT_LOW;
  double sum = 0.0;
  std::int32_t high = INT32_MIN;
  std::int32_t low = INT32_MAX;
  for (std::uint32_t i = 0; i < count; ++i) {
    double volts = connected_for_cal_ ? positive_output() : 0.0;
    auto code = static_cast<std::int32_t>(std::lround(std::clamp(volts * per_volt + noise(1.0), -8388608.0, 8388607.0)));
    sum += code;
    high = std::max(high, code);
    low = std::min(low, code);
  }
  *average = count > 0 ? sum / count : 0.0;
  *maximum = count > 0 ? high : 0;
  *minimum = count > 0 ? low : 0;
}

}  // namespace sim
