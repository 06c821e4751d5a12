// Internal operations of the bench source library: the instrument command channel, the
// error printer, the DAC writes and the instrument service commands. Not exported.
#pragma once

#include <cstdint>
#include <ctime>

#include "source/bench_source.h"

enum KvsCommand : std::int32_t {
  KVS_CMND_TEST_JIG_CONTROL = 2,
  KVS_CMND_TEST_EXT_IRQ = 3,
  KVS_CMND_CORE_TIMER_TEST = 5,
  KVS_CMND_SERIAL_PORT_TEST = 6,
  KVS_CMND_SERIAL_PORT_READ_SETUP = 9,
  KVS_CMND_SERIAL_PORT_WRITE_SETUP = 10,
  KVS_CMND_DISABLE_SERIAL_CLOCK = 11,
  KVS_CMND_ADC_CLOCK_ENABLE = 12,
  KVS_CMND_CONFIG_CONTROL = 13,
  KVS_CMND_WRITE_OFFSET_DAC = 14,
  KVS_CMND_WRITE_COMPOUND_DAC = 15,
  KVS_CMND_READ_ADC = 16,
  KVS_CMND_USER_GP_BITS = 18,
  KVS_CMND_OUTPUT_VOLTAGE = 19,
  KVS_CMND_OFFSET_VOLTAGE = 20,
  KVS_CMND_VOLTAGE_STEP = 21,
  KVS_CMND_SET_SOURCE_CLOCK = 22,
  KVS_CMND_READ_SOURCE_CLOCK = 23,
  KVS_CMND_BOOT_FLASH = 24,
  KVS_CMND_SET_DEFAULT_CAL_FACTORS = 25,
  KVS_CMND_CALIBRATE = 26,
  KVS_CMND_UPLOAD_CAL_FACTORS = 27,
  KVS_CMND_ENABLE_STDIO = 28,
  KVS_CMND_READ_ID = 29,
};

// Error codes of the exported functions (their messages: bench_src_print_error).
enum BenchSrcError : std::uint32_t {
  BNCH_SRC_ERR_NONE = 0,
  BNCH_SRC_ERR_INVALID_ID_REQUEST = 1,
  BNCH_SRC_ERR_INIT_FAILED = 2,
  BNCH_SRC_ERR_INVALID_READ_HANDLE = 3,
  BNCH_SRC_ERR_INVALID_WRITE_HANDLE = 4,
  BNCH_SRC_ERR_INVALID_CONFIG = 5,
  BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE = 6,
  BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE = 7,
  BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE = 8,
  BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE = 9,
  BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE = 10,
  BNCH_SRC_ERR_BAD_VOUT_RANGE = 11,
  BNCH_SRC_ERR_INVALID_CAL_RQST = 12,
};

// Process-wide state.
extern bool host_io_enabled;
extern bool external_cal_available;

// The last accepted output and offset requests, for the headroom checks.
extern OUTPUT_RANGE_ENUM last_range;
extern double last_output_voltage;
extern double last_offset_voltage;

// Parameter block of the output and offset voltage commands.
struct VoutBlock {
  std::uint32_t ulReserved;
  std::int32_t lRange;
  double dVoltage;
};
static_assert(sizeof(VoutBlock) == 16, "the voltage block is 16 bytes on the wire");

// Parameter block of the voltage step command.
struct VstepBlock {
  double dStart;
  double dStop;
  std::int32_t lNumStep;
  std::int32_t lCycles;
  std::uint32_t ulEnable;
  std::uint32_t ulReserved[5];
};
static_assert(sizeof(VstepBlock) == 48, "the step block is 48 bytes on the wire");

// Parameter block of the compound DAC write.
struct CompoundDacBlock {
  std::int32_t lRange;
  std::uint32_t ulMinor;
  std::uint32_t ulMajor;
  std::uint32_t ulReserved;
};
static_assert(sizeof(CompoundDacBlock) == 16, "the compound DAC block is 16 bytes on the wire");

// The instrument's clock as set and as read.
struct ClockBlock {
  std::int32_t lSeconds;
  std::int32_t lMinutes;
  std::int32_t lHours;
  std::int32_t lDayNumber;  // days since 1 January 1970
};
static_assert(sizeof(ClockBlock) == 16, "the clock block is 16 bytes on the wire");

// The instrument command channel: nonzero when the blocks were written and no service
// loop followed.
std::int32_t bench_src_command(std::int32_t code, const void* block);

void bench_src_print_error(std::uint32_t code);

std::int32_t bench_src_write_offset_dac(std::uint32_t code);
std::int32_t bench_src_write_compound_dac(std::int32_t range, std::uint32_t minor, std::uint32_t major);

// ADC read record, sent and returned filled.
struct AdcResults {
  double dAverage;
  std::uint32_t ulReserved;
  std::int32_t lMaximum;
  std::int32_t lMinimum;
  std::uint32_t ulCount;
};
static_assert(sizeof(AdcResults) == 24, "the ADC record is 24 bytes on the wire");

std::int32_t bench_src_test_jig_control(std::int32_t output, bool irq);
std::int32_t bench_src_core_timer_test();
std::int32_t bench_src_serial_port_test();
std::int32_t bench_src_serial_read_setup(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                                         std::uint32_t v5);
std::int32_t bench_src_serial_write_setup(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                                          std::uint32_t v5, std::uint32_t v6, std::uint32_t v7);
std::int32_t bench_src_disable_serial_clock();
std::int32_t bench_src_adc_clock_enable(unsigned char enable);
void bench_src_read_adc(AdcResults* results);
std::int32_t bench_src_set_source_clock();
// The instrument's clock as a time value; -1 with the record zeroed when no reply came.
std::int64_t bench_src_read_source_clock(std::tm* record);
std::int32_t bench_src_update_boot_flash(const char* name);
std::int32_t bench_src_set_default_cal(std::int32_t selector);

// The clock's day number of a calendar date (days since 1 January 1970, valid 1970 to
// 2099), and back.
std::int32_t clock_day_number(const std::tm& date);
void clock_date_of_day(std::int32_t day_number, std::tm* date);
