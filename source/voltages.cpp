// Output, offset and step voltages: checked against the range limits and the offset
// headroom, remembered, and sent.
#include <cmath>

#include "source/source_internal.h"

OUTPUT_RANGE_ENUM last_range = OUTPUT_SE_10V;
double last_output_voltage = 0.0;
double last_offset_voltage = 0.0;

namespace {

constexpr double RANGE_LIMITS[7] = {10.5, 5.25, 2.625, 21.0, 10.5, 5.25, 2.625};
constexpr double OFFSET_LIMIT = 10.5;
constexpr double HEADROOM_LIMIT = 10.5;
constexpr double DIFFERENTIAL_DIVISOR = 2.0;

bool is_differential(std::int32_t range) { return range >= OUTPUT_DIFF_20V && range <= OUTPUT_DIFF_2V5; }

// What an output voltage adds to the offset on the positive output.
double headroom_term(std::int32_t range, double voltage) {
  return is_differential(range) ? voltage / DIFFERENTIAL_DIVISOR : voltage;
}

// A limit check that also refuses a value that is not a number, which every plain
// comparison would let through to the source.
bool exceeds(double magnitude, double limit) { return !(magnitude <= limit); }

std::uint32_t refuse(std::uint32_t code) {
  bench_src_print_error(code);
  return code;
}

}  // namespace

extern "C" unsigned long bench_src_output_voltage(OUTPUT_RANGE_ENUM range, double voltage) {
  std::uint32_t code = BNCH_SRC_ERR_NONE;
  if (static_cast<std::uint32_t>(range) > OUTPUT_DIFF_2V5) {
    code = BNCH_SRC_ERR_BAD_VOUT_RANGE;
  } else if (exceeds(std::fabs(voltage), RANGE_LIMITS[range])) {
    code = BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE;
  } else if (std::fabs(headroom_term(range, voltage) + last_offset_voltage) > HEADROOM_LIMIT) {
    code = BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE;
  }
  if (code != BNCH_SRC_ERR_NONE) return refuse(code);

  VoutBlock vout = {0, range, voltage};
  bench_src_command(KVS_CMND_OUTPUT_VOLTAGE, &vout);
  last_range = range;
  last_output_voltage = voltage;
  return BNCH_SRC_ERR_NONE;
}

extern "C" unsigned long bench_src_output_offset_voltage(double voltage) {
  std::uint32_t code = BNCH_SRC_ERR_NONE;
  if (exceeds(std::fabs(voltage), OFFSET_LIMIT)) code = BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE;
  // The headroom error replaces a range error.
  if (static_cast<std::uint32_t>(last_range) <= OUTPUT_DIFF_2V5 &&
      std::fabs(voltage + headroom_term(last_range, last_output_voltage)) > HEADROOM_LIMIT) {
    code = BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE;
  }
  if (code != BNCH_SRC_ERR_NONE) return refuse(code);

  VoutBlock vout = {0, 0, voltage};
  bench_src_command(KVS_CMND_OFFSET_VOLTAGE, &vout);
  last_offset_voltage = voltage;
  return BNCH_SRC_ERR_NONE;
}

extern "C" unsigned long bench_src_voltage_step(double start, double stop, int num_step, int cycles, bool enable) {
  if (exceeds(std::fabs(headroom_term(last_range, start) + last_offset_voltage), HEADROOM_LIMIT)) {
    return refuse(BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE);
  }
  if (exceeds(std::fabs(headroom_term(last_range, stop) + last_offset_voltage), HEADROOM_LIMIT)) {
    return refuse(BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE);
  }
  VstepBlock vstep = {start, stop, num_step, cycles, enable ? 1u : 0u, {}};
  bench_src_command(KVS_CMND_VOLTAGE_STEP, &vstep);
  return BNCH_SRC_ERR_NONE;
}
