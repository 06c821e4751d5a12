// What each switch runs, and the table of switches.
#include "tool/switches.h"

#include <cctype>
#include <cstdio>

#include "console/console.h"
#include "diag/diagnostics.h"
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "events/run_events.h"
#include "source/bench_source.h"
#include "tool/download.h"
#include "tool/loopback.h"
#include "tool/memory.h"
#include "tool/parameters.h"
#include "tool/usage.h"
#include "usbio/io_service.h"

namespace {

// Used without going through check_size, so it has to stay within the limits that function
// applies, 4 to 4096.
constexpr std::uint32_t FULL_PACKET = 4096;

// The first `count` parameters as numbers; one that is not a number keeps its old value.
void parse_numbers(SwitchParams* params, int count) {
  // `count` must not exceed SWITCH_MAX_PARAMS. As the numbers outlive a switch, the value kept for
  // a bad parameter may come from an earlier one.
  for (int k = 0; k < count; ++k) parse_number(params->text[k], &params->number[k]);
}

// Relies on the device count and name being set already, as its row asks for no board to be
// opened. The run's result is left alone.
NextSwitch list_devices(SwitchParams*, ServiceResult*) {
  std::printf("\nDetected %d ", static_cast<int>(device_count));
  print_colour_str(COLOUR_GREEN, "%s ", device_name);
  std::fputs(device_count == 1 ? "device\n" : "devices\n", stdout);
  return NextSwitch::go_on;
}

// Only the size is checked. LOOPS is optional and reads as "0" when missing, so "-c 512" passes
// 512 and 0, the same loop count that full_loopback passes.
NextSwitch custom_loopback(SwitchParams* params, ServiceResult* result) {
  parse_numbers(params, 2);
  if (check_size(params->number[0])) *result = run_loopback(false, params->number[0], params->number[1]);
  return NextSwitch::go_on;
}

// "-d 0x1000 16" gives number[0] = 4096 and number[1] = 16. The count is limited, but the start
// address may be any 32-bit value.
NextSwitch dump_memory(SwitchParams* params, ServiceResult* result) {
  parse_numbers(params, 2);
  if (check_count(params->number[1])) *result = memory_dump(params->number[0], params->number[1]);
  return NextSwitch::go_on;
}

NextSwitch download_file(SwitchParams* params, ServiceResult* result) {
  // Only the second parameter is a number. The first is a file name, and parse_numbers would take
  // a name such as "12.bin" for 12.
  parse_number(params->text[1], &params->number[1]);
  *result = file_download(params->text[0], params->number[1]);
  return NextSwitch::go_on;
}

NextSwitch show_usage(SwitchParams*, ServiceResult*) {
  print_usage(switch_rows(), false);
  return NextSwitch::go_on;
}

NextSwitch full_loopback(SwitchParams*, ServiceResult* result) {
  *result = run_loopback(false, FULL_PACKET, 0);
  return NextSwitch::go_on;
}

// Differs from full_loopback only in the first argument, which selects random sizes; the packet
// size and loop count are the same.
NextSwitch random_loopback(SwitchParams*, ServiceResult* result) {
  *result = run_loopback(true, FULL_PACKET, 0);
  return NextSwitch::go_on;
}

NextSwitch set_memory(SwitchParams* params, ServiceResult* result) {
  parse_numbers(params, 3);
  const std::uint32_t* number = params->number;
  // The second check runs only if the first passes, so at most one message appears. It also limits
  // the value to 0xFF, so the narrowing to one byte loses nothing.
  if (check_count(number[1]) && check_value(number[2])) {
    *result = memory_set(number[0], number[1], static_cast<std::uint8_t>(number[2]));
  }
  return NextSwitch::go_on;
}

// Its row is the only one that asks for the board in blocking mode.
NextSwitch serve_io(SwitchParams*, ServiceResult* result) {
  *result = io_service(true);
  return NextSwitch::go_on;
}

NextSwitch show_firmware(SwitchParams*, ServiceResult* result) {
  *result = print_firmware_info();
  return NextSwitch::go_on;
}

NextSwitch run_bench_diagnostics(SwitchParams* params, ServiceResult*) {
  parse_numbers(params, 1);
  if (bench_src_init(static_cast<int>(params->number[0])) != 0) {
    print_colour(COLOUR_RED, "-b Option initialization failed\n");
    return NextSwitch::stop;
  }
  events_bench_instrument(static_cast<int>(params->number[0]));
  run_diagnostics();
  return NextSwitch::go_on;
}

// In the order the usage text shows them.
constexpr SwitchRow SWITCHES[] = {
    {'a', BoardUse::none, 0, 0, 0, list_devices, COLOUR_DARK_RED, "-a",
     "- display auto-detected devices and their device numbers", SummaryPlace::item},
    {'c', BoardUse::overlapped, USB_CMND_LOOPBACK, 1, 1, custom_loopback, COLOUR_DARK_YELLOW, "-c SIZE LOOPS",
     "- run custom loopback with SIZE byte transfers LOOP times", SummaryPlace::item},
    {'d', BoardUse::overlapped, USB_CMND_MEMORY_DUMP, 2, 0, dump_memory, COLOUR_DARK_GREEN, "-d START COUNT",
     "- dump COUNT bytes of memory at START address", SummaryPlace::item},
    {'f', BoardUse::overlapped, USB_CMND_MEMORY_WRITE, 2, 0, download_file, COLOUR_DARK_CYAN, "-f FILE START",
     "- download FILE from host to device at START address", SummaryPlace::item},
    {'h', BoardUse::none, 0, 0, 0, show_usage, COLOUR_DARK_MAGENTA, "-h", "- display usage", SummaryPlace::item},
    {'l', BoardUse::overlapped, USB_CMND_LOOPBACK, 0, 0, full_loopback, COLOUR_RED, "-l",
     "- run maximum size loopback test", SummaryPlace::item},
    {'r', BoardUse::overlapped, USB_CMND_LOOPBACK, 0, 0, random_loopback, COLOUR_YELLOW, "-r",
     "- run random size loopback test", SummaryPlace::end_of_line},
    {'s', BoardUse::overlapped, USB_CMND_MEMORY_WRITE, 3, 0, set_memory, COLOUR_GREEN, "-s START COUNT VALUE",
     "- set COUNT bytes of memory at START address with VALUE", SummaryPlace::item},
    {'u', BoardUse::blocking, USB_CMND_USBIO_START, 0, 0, serve_io, COLOUR_CYAN, "-u",
     "- service IO requests from device", SummaryPlace::item},
    {'v', BoardUse::overlapped, USB_CMND_FIRMWARE_VERSION, 0, 0, show_firmware, COLOUR_MAGENTA, "-v",
     "- display firmware version information", SummaryPlace::last},
    {'b', BoardUse::none, 0, 1, 0, run_bench_diagnostics, COLOUR_DARK_GREEN, "-b", "- run bench source diagnostics",
     SummaryPlace::hidden},
};

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole
// program.
std::span<const SwitchRow> switch_rows() { return SWITCHES; }

// Only the typed letter is converted, so the table's letters must be lower case. They must also
// differ, because the first match wins.
const SwitchRow* find_switch(char typed) {
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(typed)));
  for (const SwitchRow& row : SWITCHES) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}
