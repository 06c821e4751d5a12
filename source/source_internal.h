// What only the bench source library itself uses: its error codes and printer, its
// process-wide state and the parameter blocks of the exported functions. Not exported.
#pragma once

#include <cstdint>

#include "source/bench_source.h"
#include "source/command_channel.h"
#include "source/service_commands.h"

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

// Process-wide state: the last accepted output and offset requests, for the headroom checks.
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

// Prints the message of one of the error codes above; prints nothing for any other code.
void bench_src_print_error(std::uint32_t code);
