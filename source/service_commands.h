// The instrument's service commands that the tool, the diagnostics and the functional
// tests call: DAC writes, test jig, self-tests, serial port, ADC, clock, boot flash and
// default calibration factors. Each sends its command through bench_src_command and
// returns its result (see command_channel.h) unless it says otherwise.
#pragma once

#include <cstdint>
#include <ctime>

#include "source/command_channel.h"

// Set by the diagnostics program: the meter is there, so an external calibration may run.
extern bool external_cal_available;

// The instrument's clock as set and as read.
struct ClockBlock {
  std::int32_t lSeconds;
  std::int32_t lMinutes;
  std::int32_t lHours;
  std::int32_t lDayNumber;  // days since 1 January 1970
};
static_assert(sizeof(ClockBlock) == 16, "the clock block is 16 bytes on the wire");

// ADC read record, sent and returned filled.
struct AdcResults {
  double dAverage;
  std::uint32_t ulReserved;
  std::int32_t lMaximum;
  std::int32_t lMinimum;
  std::uint32_t ulCount;
};
static_assert(sizeof(AdcResults) == 24, "the ADC record is 24 bytes on the wire");

// The test-jig control block: output selection and the external IRQ line.
struct CalTestJig {
  std::int32_t lOutputSelect;
  std::uint32_t ulExtIrq;
};
static_assert(sizeof(CalTestJig) == 8, "the test-jig block is 8 bytes on the wire");

// The serial port's read and write set-up block: seven words.
struct SerialPortBlock {
  std::uint32_t ulWords[7];
};
static_assert(sizeof(SerialPortBlock) == 28, "the serial port block is 28 bytes on the wire");

// The boot-flash block: the name of the host file to program, zero-terminated.
struct BootFlashBlock {
  char szFileName[256];
};
static_assert(sizeof(BootFlashBlock) == 256, "the boot-flash block is 256 bytes on the wire");

// Writes a raw code to the offset DAC.
std::int32_t bench_src_write_offset_dac(std::uint32_t code);
// Writes raw minor and major codes to the compound DAC of a DAC range (0 to 2).
std::int32_t bench_src_write_compound_dac(std::int32_t range, std::uint32_t minor, std::uint32_t major);

// Selects the test jig's output and sets its external IRQ line.
std::int32_t bench_src_test_jig_control(std::int32_t output, bool irq);
// The instrument's self-tests; each prints its title first.
std::int32_t bench_src_core_timer_test();
std::int32_t bench_src_serial_port_test();
// Sets up the serial port for reading (five words, after two zero words) or writing
// (seven words).
std::int32_t bench_src_serial_read_setup(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                                         std::uint32_t v5);
std::int32_t bench_src_serial_write_setup(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                                          std::uint32_t v5, std::uint32_t v6, std::uint32_t v7);
std::int32_t bench_src_disable_serial_clock();
// Starts the ADC clock for enable 1, stops it for any other value.
std::int32_t bench_src_adc_clock_enable(unsigned char enable);
// Sends the record and takes the instrument's reading back into it; the record is left
// as it was unless a whole reply came (a short one is read once more). Prints nothing.
void bench_src_read_adc(AdcResults* results);
// Sets the instrument's clock to the host's local time (all zeros when that is unknown).
std::int32_t bench_src_set_source_clock();
// The instrument's clock as a time value; -1 with the record zeroed when no reply came.
std::int64_t bench_src_read_source_clock(std::tm* record);
// Has the instrument program its boot flash from a host file: the name (cut at 255
// characters; nullptr or "" for the default file) is printed and sent. The instrument
// reads the file through the IO service, so without host I/O it is refused and 0.
std::int32_t bench_src_update_boot_flash(const char* name);
// Has the instrument reset to defaults the calibration factors that the selector (a
// CAL_TYPE_ENUM value, sent unchecked) names.
std::int32_t bench_src_set_default_cal(std::int32_t selector);

// The clock's day number of a calendar date (days since 1 January 1970, valid 1970 to
// 2099), and back.
std::int32_t clock_day_number(const std::tm& date);
void clock_date_of_day(std::int32_t day_number, std::tm* date);
