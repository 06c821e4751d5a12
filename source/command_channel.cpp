// The instrument command channel: every instrument command goes out as a
// USB_CMND_BENCH_SOURCE block followed by its parameter block; once the instrument has
// host I/O, each command is followed by the IO service until the instrument ends it.
#include <algorithm>
#include <cstdio>

#include "link/usb_link.h"
#include "source/source_internal.h"
#include "console/console.h"
#include "usbio/io_service.h"

bool host_io_enabled = false;

namespace {

struct ChannelCommand {
  std::int32_t code;
  std::uint32_t size;
  const char* name;
};

// The external interrupt test carries its own block, whatever the caller passes.
constexpr std::uint32_t ext_irq_params[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// The block of the commands that carry a single 32-bit word: a code, a selector, bits
// or an enable flag.
constexpr std::uint32_t WORD_BLOCK = sizeof(std::uint32_t);

// The codes the channel sends, with their parameter-block sizes. READ_ADC,
// READ_SOURCE_CLOCK and READ_ID are answered with data and go their own way.
constexpr ChannelCommand CHANNEL_COMMANDS[] = {
    {KVS_CMND_TEST_JIG_CONTROL, sizeof(CalTestJig), "KVS_CMND_TEST_JIG_CONTROL"},
    {KVS_CMND_TEST_EXT_IRQ, sizeof ext_irq_params, "KVS_CMND_TEST_EXT_IRQ"},
    {KVS_CMND_CORE_TIMER_TEST, 0, "KVS_CMND_CORE_TIMER_TEST"},
    {KVS_CMND_SERIAL_PORT_TEST, 0, "KVS_CMND_SERIAL_PORT_TEST"},
    {KVS_CMND_SERIAL_PORT_READ_SETUP, sizeof(SerialPortBlock), "KVS_CMND_SERIAL_PORT_READ_SETUP"},
    {KVS_CMND_SERIAL_PORT_WRITE_SETUP, sizeof(SerialPortBlock), "KVS_CMND_SERIAL_PORT_WRITE_SETUP"},
    {KVS_CMND_DISABLE_SERIAL_CLOCK, 0, "KVS_CMND_DISABLE_SERIAL_CLOCK"},
    {KVS_CMND_ADC_CLOCK_ENABLE, WORD_BLOCK, "KVS_CMND_ADC_CLOCK_ENABLE"},
    {KVS_CMND_CONFIG_CONTROL, WORD_BLOCK, "KVS_CMND_CONFIG_CONTROL"},
    {KVS_CMND_WRITE_OFFSET_DAC, WORD_BLOCK, "KVS_CMND_WRITE_OFFSET_DAC"},
    {KVS_CMND_WRITE_COMPOUND_DAC, sizeof(CompoundDacBlock), "KVS_CMND_WRITE_COMPOUND_DAC"},
    {KVS_CMND_USER_GP_BITS, WORD_BLOCK, "KVS_CMND_USER_GP_BITS"},
    {KVS_CMND_OUTPUT_VOLTAGE, sizeof(VoutBlock), "KVS_CMND_OUTPUT_VOLTAGE"},
    {KVS_CMND_OFFSET_VOLTAGE, sizeof(VoutBlock), "KVS_CMND_OFFSET_VOLTAGE"},
    {KVS_CMND_VOLTAGE_STEP, sizeof(VstepBlock), "KVS_CMND_VOLTAGE_STEP"},
    {KVS_CMND_SET_SOURCE_CLOCK, sizeof(ClockBlock), "KVS_CMND_SET_SOURCE_CLOCK"},
    {KVS_CMND_BOOT_FLASH, sizeof(BootFlashBlock), "KVS_CMND_BOOT_FLASH"},
    {KVS_CMND_SET_DEFAULT_CAL_FACTORS, WORD_BLOCK, "KVS_CMND_SET_DEFAULT_CAL_FACTORS"},
    {KVS_CMND_CALIBRATE, WORD_BLOCK, "KVS_CMND_CALIBRATE"},
    {KVS_CMND_UPLOAD_CAL_FACTORS, 0, "KVS_CMND_UPLOAD_CAL_FACTORS"},
    {KVS_CMND_ENABLE_STDIO, 0, "KVS_CMND_ENABLE_STDIO"},
};

constexpr std::uint32_t largest_block() {
  std::uint32_t largest = 0;
  for (const ChannelCommand& command : CHANNEL_COMMANDS) largest = std::max(largest, command.size);
  return largest;
}

// Sent in place of a block that the caller did not supply, so that a null address is
// never read.
constexpr unsigned char empty_block[largest_block()] = {};

const ChannelCommand* find_command(std::int32_t code) {
  for (const ChannelCommand& command : CHANNEL_COMMANDS) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

void announce(std::int32_t code) {
  if (code == KVS_CMND_CORE_TIMER_TEST) std::fputs("CORE TIMER TEST\n", stdout);
  if (code == KVS_CMND_SERIAL_PORT_TEST) print_colour(COLOUR_WHITE, "SERIAL PORT TEST\n");
  if (code == KVS_CMND_ENABLE_STDIO) print_colour(COLOUR_WHITE, "Enabling STDIO with Client\n");
}

}  // namespace

std::int32_t bench_src_command(std::int32_t code, const void* block) {
  const ChannelCommand* command = find_command(code);
  if (command == nullptr) {
    std::fputs("Unrecognized Bench Source Command\n", stdout);
    return 0;
  }
  if (code == KVS_CMND_BOOT_FLASH && !host_io_enabled) {
    print_colour(COLOUR_RED, "File I/O must be enabled to program flash memory\n");
    print_colour(COLOUR_RED, "Flash not updated.\n");
    return 0;
  }
  announce(code);

  UsbCommandBlock usbcb = {USB_CMND_BENCH_SOURCE, static_cast<std::uint32_t>(code), command->size};
  std::uint32_t moved = 0;
  int written = pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved);
  if (command->size > 0) {
    if (written != 0) {
      const void* data = code == KVS_CMND_TEST_EXT_IRQ ? ext_irq_params : block;
      if (data == nullptr) data = empty_block;
      written = pipe_write(write_pipe, data, command->size, &moved);
    } else {
      std::printf("%s Failed, no follow on write\n", command->name);
    }
  }
  if (code == KVS_CMND_ENABLE_STDIO) host_io_enabled = true;
  if (host_io_enabled) {
    io_service(false);
    return 0;
  }
  return written;
}
