#include "sim/core/analog.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double MID_SCALE = 32768.0;
constexpr double OFFSET_FULL_SCALE = 10.5;
// 234 minor codes weigh as much as one major code, so the minor DAC's half swing of 32768 codes
// covers about 140 major codes.
constexpr double MINOR_DIVISOR = 234.0;
constexpr double ADC_CODES_PER_VOLT_LOW = 11894.0;
// The negative sign makes codes fall as the voltage rises. At this gain the ADC saturates near
// 1.97 V (8388607 / 4.25e6), while at low gain 10.5 V gives only about 124900 codes.
constexpr double ADC_CODES_PER_VOLT_HIGH = -4.25e6;
constexpr double ADC_MAX_CODE = 8388607.0;  // 24 bits
constexpr double ADC_MIN_CODE = -8388608.0;

// A healthy board: errors of a good one off the line, each a small part of its limit.
constexpr double OFFSET_GAIN_ERROR = 350e-6;
constexpr double OFFSET_ZERO = 8e-6;           // volts
constexpr double OFFSET_BOW = 6e-6;            // volts at mid-scale, none at the ends
constexpr double COMPOUND_GAIN_ERROR[4] = {-250e-6, 200e-6, -150e-6, -250e-6};
constexpr double COMPOUND_ZERO[4] = {-30e-6, 20e-6, 12e-6, -30e-6};  // volts
constexpr double COMPOUND_BOW = 4e-6;          // volts on the 10.5 V range, scaled with it
constexpr double MINOR_GAIN_ERROR = 1.2e-3;
constexpr double ATTENUATION_ERROR[4] = {0.0, 4e-4, -3e-4, 5e-4};
constexpr double COMMON_MODE_LEAK = 4e-5;      // of the offset, seen on the differential output
constexpr double OUTPUT_NOISE = 0.4e-6;        // volts rms, doubled at high bandwidth
constexpr double ADC_LOW_GAIN_ERROR = 1.2e-3;
constexpr double ADC_LOW_ZERO = 35.0;          // codes
constexpr double ADC_LOW_NOISE = 2.0;          // codes rms per conversion
constexpr double ADC_HIGH_GAIN_ERROR = -1.8e-3;
constexpr double ADC_HIGH_ZERO = -420.0;
constexpr double ADC_HIGH_NOISE = 40.0;

// Standard sizes of the named faults.
constexpr double STUCK_BIT = 3;
constexpr double MINOR_GAIN_FAULT = 0.10;
constexpr double OFFSET_GAIN_FAULT = 0.08;  // the firmware's factors still take it
constexpr double ATTENUATOR_SETTING = 1;
constexpr double ATTENUATOR_FAULT = 0.02;
constexpr double ADC_GAIN_FAULT = 0.05;

// The constructor looks the faults up by these same spellings, so a new fault needs an entry here
// and a lookup there.
const char* const FAULT_NAMES[] = {"major-stuck-bit", "minor-gain",    "offset-dac-gain",
                                   "attenuator-tolerance", "adc-low-gain", "adc-high-gain"};

double full_scale(std::int32_t range) {
  switch (range) {
    case 1: return 5.25;
    case 2: return 2.625;
    default: return 10.5;
  }
}

// std::lround for the ADC's range, without the library call each conversion would pay
// and without branches that noise would make unpredictable.
std::int32_t round_half_away(double value) {
  auto whole = static_cast<std::int32_t>(value);  // toward zero
  double rest = value - whole;                     // exact in the ADC's range
  return whole + static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);
}

// An unknown range falls back to entry 0, in step with full_scale's default of 10.5 V, and keeps
// the error tables from being read out of bounds.
std::size_t range_index(std::int32_t range) { return range >= 0 && range <= 3 ? static_cast<std::size_t>(range) : 0; }

}  // namespace

AnalogModel::AnalogModel(const std::map<std::string, double>& faults, std::uint32_t seed)
    : faults_(faults), random_(seed) {
  // A fault adds to the healthy error instead of replacing it: a bare minor-gain gives 1 + 0.0012
  // + 0.10 = 1.1012.
  offset_gain_ = 1.0 + OFFSET_GAIN_ERROR + fault("offset-dac-gain", OFFSET_GAIN_FAULT, 0.0);
  minor_gain_ = 1.0 + MINOR_GAIN_ERROR + fault("minor-gain", MINOR_GAIN_FAULT, 0.0);
  adc_gain_low_ = 1.0 + ADC_LOW_GAIN_ERROR + fault("adc-low-gain", ADC_GAIN_FAULT, 0.0);
  adc_gain_high_factor_ = 1.0 + ADC_HIGH_GAIN_ERROR + fault("adc-high-gain", ADC_GAIN_FAULT, 0.0);
  for (std::size_t i = 0; i < 4; ++i) attenuation_gain_[i] = 1.0 + ATTENUATION_ERROR[i];
  // Absent is -1 here because 0 is itself a setting; the bounds also keep the value a valid index
  // before the cast truncates it.
  if (double setting = fault("attenuator-tolerance", ATTENUATOR_SETTING, -1.0); setting >= 1 && setting <= 3) {
    attenuation_gain_[static_cast<std::size_t>(setting)] += ATTENUATOR_FAULT;
  }
  if (double bit = fault("major-stuck-bit", STUCK_BIT, -1.0); bit >= 0 && bit <= 15) {
    // Bit 3 gives the mask 0xFFF7. Without the fault the mask stays 0xFFFF and changes nothing.
    major_stuck_mask_ = ~(1u << static_cast<unsigned>(bit)) & 0xFFFF;
  }
}

bool AnalogModel::knows_fault(const std::string& name) {
  return std::find(std::begin(FAULT_NAMES), std::end(FAULT_NAMES), name) != std::end(FAULT_NAMES);
}

// The size of a fault the board carries (`standard` for the value 1 that a bare name
// gives), or `absent` when it does not carry it.
double AnalogModel::fault(const char* name, double standard, double absent) const {
  auto found = faults_.find(name);
  if (found == faults_.end()) return absent;
  // Exactly 1 selects the standard size, so minor-gain=1 means 0.10 and not a doubled gain.
  return found->second == 1.0 ? standard : found->second;
}

void AnalogModel::write_offset_dac(std::uint32_t code) { offset_code_ = code & 0xFFFF; }

void AnalogModel::write_compound_dac(std::int32_t range, std::uint32_t minor, std::uint32_t major) {
  dac_range_ = range;
  minor_code_ = minor & 0xFFFF;
  major_code_ = major & 0xFFFF;
}

// Four independent settings share one code space, and a code changes only the setting it belongs
// to. The check on 0 to 3 matters: compound_volts indexes attenuation_gain_ with the stored code
// unchecked.
void AnalogModel::configure(std::int32_t code) {
  if (code >= 0 && code <= 3) attenuation_code_ = code;
  if (code == 4 || code == 5) bandwidth_high_ = code == 5;
  if (code == 6 || code == 7) adc_gain_high_ = code == 7;
  if (code == 8 || code == 9) connected_for_cal_ = code == 8;
}

// Codes 0 to 3 give 1, 0.75, 0.5 and 0.25, without this board's attenuation error, which
// compound_volts applies separately.
double AnalogModel::attenuation() const { return 1.0 - 0.25 * attenuation_code_; }

double AnalogModel::offset_volts() const {
  // x runs from -1 at code 0 to just under 1 at 65535. Code 49152 gives x = 0.5: nominally 5.25 V,
  // with a bow of 6 uV * 0.75 = 4.5 uV.
  double x = (offset_code_ - MID_SCALE) / MID_SCALE;
  return x * OFFSET_FULL_SCALE * offset_gain_ + OFFSET_ZERO + OFFSET_BOW * (1.0 - x * x);
}

double AnalogModel::compound_volts() const {
  std::size_t r = range_index(dac_range_);
  // The stuck bit is cleared before centring, as it sits in the DAC's raw code: with bit 3 stuck,
  // 32776 acts as 32768.
  double major = (major_code_ & major_stuck_mask_) - MID_SCALE;
  double codes = major + (minor_code_ - MID_SCALE) / MINOR_DIVISOR * minor_gain_;
  double fs = full_scale(dac_range_);
  double x = major / MID_SCALE;
  // The output is inverted: on range 0, major 49152 with minor at mid-scale is 16384 codes,
  // nominally -5.25 V. The bow follows the major code alone.
  double nominal = -codes * fs / MID_SCALE * (1.0 + COMPOUND_GAIN_ERROR[r]) + COMPOUND_ZERO[r] +
                   COMPOUND_BOW * fs / OFFSET_FULL_SCALE * (1.0 - x * x);
  // Attenuation comes last, so it scales the zero error and the bow along with the signal.
  return nominal * attenuation() * attenuation_gain_[static_cast<std::size_t>(attenuation_code_)];
}

double AnalogModel::noise(double sigma) { return sigma * random_.next(); }

double AnalogModel::positive_output() {
  return offset_volts() + compound_volts() + noise(OUTPUT_NOISE * (bandwidth_high_ ? 2.0 : 1.0));
}

double AnalogModel::negative_output() {
  return offset_volts() - compound_volts() + noise(OUTPUT_NOISE * (bandwidth_high_ ? 2.0 : 1.0));
}

// Worked out directly rather than by subtracting the two outputs, each of which would draw its own
// noise. The offset cancels except for the leak: 10 V of it shows as 0.4 mV.
double AnalogModel::differential_output() {
  return 2.0 * compound_volts() + COMMON_MODE_LEAK * offset_volts() +
         noise(1.5 * OUTPUT_NOISE * (bandwidth_high_ ? 2.0 : 1.0));
}

double AnalogModel::jig_voltage() {
  switch (jig_output_) {
    case 1: return negative_output();
    case 2: return differential_output();
    default: return positive_output();
  }
}

void AnalogModel::adc_convert(std::uint32_t count, double* average, std::int32_t* maximum, std::int32_t* minimum) {
  double per_volt = adc_gain_high_ ? ADC_CODES_PER_VOLT_HIGH * adc_gain_high_factor_
                                   : ADC_CODES_PER_VOLT_LOW * adc_gain_low_;
  double zero = adc_gain_high_ ? ADC_HIGH_ZERO : ADC_LOW_ZERO;
  double sigma = adc_gain_high_ ? ADC_HIGH_NOISE : ADC_LOW_NOISE;
  // The input settles once per read; the conversions differ by their own noise.
  double volts = connected_for_cal_ ? positive_output() : 0.0;
  double sum = 0.0;
  std::int32_t high = INT32_MIN;
  std::int32_t low = INT32_MAX;
  for (std::uint32_t i = 0; i < count; ++i) {
    double value = std::clamp(volts * per_volt + zero + noise(sigma), ADC_MIN_CODE, ADC_MAX_CODE);
    std::int32_t code = round_half_away(value);
    sum += code;
    high = std::max(high, code);
    low = std::min(low, code);
  }
  *average = count > 0 ? sum / count : 0.0;
  *maximum = count > 0 ? high : 0;
  *minimum = count > 0 ? low : 0;
}

}  // namespace sim
