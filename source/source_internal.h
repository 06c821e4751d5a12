// What only the bench source library itself uses: its error printer, its
// process-wide state and the parameter blocks of the exported functions. Not exported.
#pragma once

#include <cstdint>

#include "source/bench_source.h"
#include "source/command_channel.h"
#include "source/service_commands.h"

// The exported functions' error codes are BNCH_SRC_ERR_* of bench_source.h; their
// messages: bench_src_print_error.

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
