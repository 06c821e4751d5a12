// The instrument command channel: every instrument command is a USB_CMND_BENCH_SOURCE
// block with the command's code, then its parameter block.
#pragma once

#include <cstdint>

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

// Process-wide: set once the instrument has host I/O (KVS_CMND_ENABLE_STDIO); from then
// on every command is followed by the IO service until the instrument ends it.
extern bool host_io_enabled;

// Sends one command with its parameter block (the block's size is the command's own;
// nullptr sends zeros) and, once host I/O is enabled, serves the IO service after it.
// Nonzero when the blocks were written and no service followed; 0 otherwise, also for an
// unknown code or a boot-flash update without host I/O, which are printed and not sent.
std::int32_t bench_src_command(std::int32_t code, const void* block);
