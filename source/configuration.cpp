// Hardware configuration, calibration, user bits and the two raw DAC writes.
#include "dmm/dmm.h"
#include "source/source_internal.h"

bool external_cal_available = false;

namespace {

// The voltmeter set-up the instrument's calibration readings are taken with.
constexpr DmmSetup CAL_METER_SETUP = {10.0, 2, 0.001, DMM_AUTO_ZERO_ON};

constexpr std::uint32_t USER_BIT_0 = 0x1;
constexpr std::uint32_t USER_BIT_1 = 0x100;

}  // namespace

extern "C" unsigned long bench_src_configure(KVS_HW_CONFIG config) {
  if (config < KVS_HW_ATTEN_1_00 || config > KVS_HW_CONNECT_OUTPUT) return BNCH_SRC_ERR_INVALID_CONFIG;
  std::int32_t code = config;
  bench_src_command(KVS_CMND_CONFIG_CONTROL, &code);
  return BNCH_SRC_ERR_NONE;
}

extern "C" unsigned int bench_src_calibration(CAL_TYPE_ENUM type) {
  if ((type == CAL_EXT || type == CAL_BOTH) && !external_cal_available) {
    bench_src_print_error(BNCH_SRC_ERR_INVALID_CAL_RQST);
    return BNCH_SRC_ERR_INVALID_CAL_RQST;
  }
  // The instrument asks for readings during the command, so the meter is set up first.
  dmm_ensure_ready();
  dmm_apply(CAL_METER_SETUP);
  std::int32_t code = type;
  bench_src_command(KVS_CMND_CALIBRATE, &code);
  return BNCH_SRC_ERR_NONE;
}

extern "C" void bench_src_user_gp_bits(unsigned long bit0, unsigned long bit1) {
  std::uint32_t word = 0;
  if (bit0 != 0) word |= USER_BIT_0;
  if (bit1 != 0) word |= USER_BIT_1;
  bench_src_command(KVS_CMND_USER_GP_BITS, &word);
}

std::int32_t bench_src_write_offset_dac(std::uint32_t code) { return bench_src_command(KVS_CMND_WRITE_OFFSET_DAC, &code); }

std::int32_t bench_src_write_compound_dac(std::int32_t range, std::uint32_t minor, std::uint32_t major) {
  CompoundDacBlock compound_dac = {range, minor, major, 0};
  return bench_src_command(KVS_CMND_WRITE_COMPOUND_DAC, &compound_dac);
}
