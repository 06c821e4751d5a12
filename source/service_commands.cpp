// The instrument's test and service functions: test jig, self-tests, serial port, ADC,
// real-time clock, boot flash and default calibration factors.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/usb_link.h"
#include "source/source_internal.h"
#include "console/console.h"

namespace {

// Packs service arguments into fixed-size blocks on the stack and hands them, with a command code,
// to bench_src_command, whose result goes back to the caller; requests without parameters pass
// nullptr. The ADC and clock reads bypass that path: they write the command block to write_pipe
// and take the reply from read_pipe themselves, so both pipes must already be open. Setting the
// clock turns the host's local time into a day number with clock_day_number, and reading it
// reverses this through clock_date_of_day and mktime.
constexpr const char* DEFAULT_FLASH_FILE = "benchsource.ldr";

// The length word of the clock read request: the instrument expects 12, although its
// reply is a whole 16-byte ClockBlock.
constexpr std::uint32_t READ_CLOCK_REQUEST_LENGTH = 12;

// Century years are leap only when 400 divides them: 2000 is, 2100 is not.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::int32_t bench_src_test_jig_control(std::int32_t output, bool irq) {
  CalTestJig cal_test_jig = {output, irq ? 1u : 0u};
  return bench_src_command(KVS_CMND_TEST_JIG_CONTROL, &cal_test_jig);
}

std::int32_t bench_src_core_timer_test() { return bench_src_command(KVS_CMND_CORE_TIMER_TEST, nullptr); }

std::int32_t bench_src_serial_port_test() { return bench_src_command(KVS_CMND_SERIAL_PORT_TEST, nullptr); }

std::int32_t bench_src_serial_read_setup(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                                         std::uint32_t v5) {
  SerialPortBlock serial_port = {{0, 0, v1, v2, v3, v4, v5}};
  return bench_src_command(KVS_CMND_SERIAL_PORT_READ_SETUP, &serial_port);
}

std::int32_t bench_src_serial_write_setup(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                                          std::uint32_t v5, std::uint32_t v6, std::uint32_t v7) {
  SerialPortBlock serial_port = {{v1, v2, v3, v4, v5, v6, v7}};
  return bench_src_command(KVS_CMND_SERIAL_PORT_WRITE_SETUP, &serial_port);
}

std::int32_t bench_src_disable_serial_clock() { return bench_src_command(KVS_CMND_DISABLE_SERIAL_CLOCK, nullptr); }

std::int32_t bench_src_adc_clock_enable(unsigned char enable) {
  std::uint32_t clock_data = enable == 1 ? 1u : 0u;
  return bench_src_command(KVS_CMND_ADC_CLOCK_ENABLE, &clock_data);
}

void bench_src_read_adc(AdcResults* results) {
  UsbCommandBlock usbcb = {USB_CMND_BENCH_SOURCE, KVS_CMND_READ_ADC, sizeof(AdcResults)};
  std::uint32_t moved = 0;
  pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved);
  pipe_write(write_pipe, results, sizeof(AdcResults), &moved);
  // Only a complete reply replaces what the caller put in the record.
  AdcResults reply;
  pipe_read(read_pipe, &reply, sizeof reply, &moved);
  // The byte count decides, not pipe_read's result, because a zero-length reply counts as a
  // success.
  if (moved != sizeof reply) pipe_read(read_pipe, &reply, sizeof reply, &moved);
  if (moved == sizeof reply) *results = reply;
}

std::int32_t clock_day_number(const std::tm& date) {
  // Truncating the multiple of 365.25 adds the extra day after each leap year: 1972 gives
  // trunc(1095.75) - 365 = 730 and 1973 gives 1461 - 365 = 1096. Month and day of the month are
  // not read, so tm_yday must be filled in.
  return date.tm_yday + static_cast<std::int32_t>(std::trunc((date.tm_year - 69) * 365.25)) - 365;
}

// Sets only year, month and day of the month. Day 789 loses 365 each for 1970 and 1971, leaving
// 59; January takes 31, and 28 is below February's 29, so the date is 29 February 1972.
void clock_date_of_day(std::int32_t day_number, std::tm* date) {
  std::int64_t day = day_number;
  std::int64_t year = 1970;
  // Whole 400-year cycles first, so that far-off day numbers cost no long loop.
  constexpr std::int64_t DAYS_PER_400_YEARS = 146097;
  year += 400 * (day / DAYS_PER_400_YEARS);
  day %= DAYS_PER_400_YEARS;
  // Division truncates towards zero, so days before 1970 leave a negative remainder. Borrowing one
  // cycle fixes that: day -1 becomes day 146096 counted from 1570, which is 31 December 1969.
  if (day < 0) {
    day += DAYS_PER_400_YEARS;
    year -= 400;
  }
  while (day >= (is_leap(year) ? 366 : 365)) day -= is_leap(year++) ? 366 : 365;
  static constexpr int MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // December needs no length test, as the year loop has left day within the year.
  for (; month < 11; ++month) {
    int length = MONTH_DAYS[month] + (month == 1 && is_leap(year) ? 1 : 0);
    if (day < length) break;
    day -= length;
  }
  date->tm_year = static_cast<int>(year - 1900);
  date->tm_mon = month;
  date->tm_mday = static_cast<int>(day) + 1;
}

std::int32_t bench_src_set_source_clock() {
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  ClockBlock client_clock = {};
  if (local != nullptr) {
    client_clock = {local->tm_sec, local->tm_min, local->tm_hour, clock_day_number(*local)};
  }
  return bench_src_command(KVS_CMND_SET_SOURCE_CLOCK, &client_clock);
}

std::int64_t bench_src_read_source_clock(std::tm* record) {
  UsbCommandBlock usbcb = {USB_CMND_BENCH_SOURCE, KVS_CMND_READ_SOURCE_CLOCK, READ_CLOCK_REQUEST_LENGTH};
  std::uint32_t moved = 0;
  ClockBlock rtc_data = {};
  // A failed write skips the read, and the size check rejects a zero-length reply, which pipe_read
  // reports as a success.
  bool answered = pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) != 0 &&
                  pipe_read(read_pipe, &rtc_data, sizeof rtc_data, &moved) != 0 && moved == sizeof rtc_data;
  *record = std::tm{};
  if (!answered) return -1;
  record->tm_sec = rtc_data.lSeconds;
  record->tm_min = rtc_data.lMinutes;
  record->tm_hour = rtc_data.lHours;
  clock_date_of_day(rtc_data.lDayNumber, record);
  record->tm_isdst = -1;  // for mktime to determine
  // Reads the fields as local time, which is what bench_src_set_source_clock sends. A -1 can come
  // from here too, with the record filled in.
  return static_cast<std::int64_t>(std::mktime(record));
}

std::int32_t bench_src_update_boot_flash(const char* name) {
  // Zero-filling supplies the terminator, which neither copy below includes: a 300-character name
  // leaves 255 characters and a final zero.
  BootFlashBlock flash = {};
  char* actual_file_name = flash.szFileName;
  if (name == nullptr || name[0] == '\0') {
    std::memcpy(actual_file_name, DEFAULT_FLASH_FILE, std::strlen(DEFAULT_FLASH_FILE));
    print_colour_str(COLOUR_YELLOW, "No file specified, DEFAULTING to '%s'\n", actual_file_name);
  } else {
    // The block holds at most 255 characters and the terminator.
    std::size_t length = strnlen(name, sizeof flash.szFileName - 1);
    std::memcpy(actual_file_name, name, length);
    print_colour_str(COLOUR_YELLOW, "Update Boot Flash Memory with '%s'\n", actual_file_name);
  }
  return bench_src_command(KVS_CMND_BOOT_FLASH, &flash);
}

std::int32_t bench_src_set_default_cal(std::int32_t selector) {
  return bench_src_command(KVS_CMND_SET_DEFAULT_CAL_FACTORS, &selector);
}
