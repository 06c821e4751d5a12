// The numbered commands of the diagnostics program. Each action parses the input word
// again with its own format; the first conversion takes the command number into
// `dummy`, and the conversions stop at the first character that does not fit, leaving
// the later arguments as they were.
#include <cstdio>
#include <ctime>

#include "diag/diag_internal.h"
#include "diag/diagnostics.h"
#include "diag/run_recording.h"
#include "dmm/dmm.h"
#include "functional/functional_tests.h"
#include "link/firmware_query.h"
#include "console/console.h"

namespace {

constexpr int MAX_ADC_AVERAGE = 150000;
constexpr int SHOW_TABLE = 99;           // command 13's argument that prints the code table
constexpr int LAST_OUTPUT_SELECTOR = 10;  // command 8: selectors above print the table

// Takes the state only to fit the signature shared by the actions in DIAG_COMMANDS, as do the
// other actions that leave their parameter unnamed.
void options(DiagState&) { print_diagnostic_options(); }

void firmware_info(DiagState&) { print_and_tell_firmware_info(); }

void test_jig(DiagState& s) {
  // The arguments live in DiagState, not in locals, so "2,1" sets data to 1 and passes on whatever
  // data2 already held.
  std::sscanf(s.input_str, "%d,%d,%d", &s.dummy, &s.data, &s.data2);
  bench_src_test_jig_control(s.data, s.data2 != 0);
}

void ext_irq(DiagState&) { bench_src_command(KVS_CMND_TEST_EXT_IRQ, nullptr); }

void warm_up(DiagState& s) {
  // The plan item warmup:3:1 arrives here as "4,3,1": 3 cycles go to data and 1 second to data2.
  std::sscanf(s.input_str, "%d,%d,%d", &s.dummy, &s.data, &s.data2);
  set_text_colour(COLOUR_WHITE);
  // A named object, so that it lives until the function returns and spans the whole test; an
  // unnamed temporary would be destroyed at the end of this line.
  RecordedRun run("warmup", s.data);
  run_source_warmup_test(s.data, s.data2);
  set_text_colour(COLOUR_NORMAL);
}

void core_timer(DiagState&) { bench_src_core_timer_test(); }

void serial_port_test(DiagState&) { bench_src_serial_port_test(); }

void basic_tests(DiagState&) {
  // The basic tests take no argument, so the record is given 0 where the other runs pass data.
  RecordedRun run("basic", 0);
  run_basic_tests();
}

void output_voltage_tests(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  set_text_colour(COLOUR_WHITE);
  // Only a valid selector opens a recorded run. "8,10" runs the tests, while "8,99" or a negative
  // number just prints the table and records nothing.
  if (s.data >= 0 && s.data <= LAST_OUTPUT_SELECTOR) {
    RecordedRun run("output", s.data);
    run_output_voltage_tests(s.data);
  } else {
    print_output_range_options();
  }
  set_text_colour(COLOUR_NORMAL);
}

void serial_read_setup(DiagState& s) {
  // Reading fills slots 2 to 6 and leaves 0 and 1 alone. The write setup uses the same array, so
  // slots 2 to 6 set by one command are the starting values of the other when arguments are left
  // out.
  int* p = s.serial_port;
  std::sscanf(s.input_str, "%d,%d,%d,%d,%d,%d", &s.dummy, &p[2], &p[3], &p[4], &p[5], &p[6]);
  bench_src_serial_read_setup(static_cast<std::uint32_t>(p[2]), static_cast<std::uint32_t>(p[3]),
                              static_cast<std::uint32_t>(p[4]), static_cast<std::uint32_t>(p[5]),
                              static_cast<std::uint32_t>(p[6]));
}

void serial_write_setup(DiagState& s) {
  int* p = s.serial_port;
  // All seven slots are read in order after the command number: "10,1,0,4" sets slots 0, 1 and 2
  // to 1, 0 and 4 and leaves slots 3 to 6 unchanged.
  std::sscanf(s.input_str, "%d,%d,%d,%d,%d,%d,%d,%d", &s.dummy, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]);
  bench_src_serial_write_setup(static_cast<std::uint32_t>(p[0]), static_cast<std::uint32_t>(p[1]),
                               static_cast<std::uint32_t>(p[2]), static_cast<std::uint32_t>(p[3]),
                               static_cast<std::uint32_t>(p[4]), static_cast<std::uint32_t>(p[5]),
                               static_cast<std::uint32_t>(p[6]));
}

void disable_serial_clock(DiagState&) { bench_src_disable_serial_clock(); }

void adc_clock(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  // Any nonzero argument is reduced to 1, so "12,5" enables the clock just as "12,1" does.
  bench_src_adc_clock_enable(s.data != 0 ? 1 : 0);
}

void hardware_config(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  // Must be tested before the cast below, because 99 is a request for the table and not a
  // configuration code.
  if (s.data == SHOW_TABLE) {
    print_hardware_config_codes();
  } else {
    bench_src_configure(static_cast<KVS_HW_CONFIG>(s.data));  // the library refuses codes outside 0 to 9
  }
}

void offset_dac(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  bench_src_write_offset_dac(static_cast<std::uint32_t>(s.data));
}

void compound_dac(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d,%d,%d", &s.dummy, &s.data, &s.data2, &s.data3);
  bench_src_write_compound_dac(s.data, static_cast<std::uint32_t>(s.data2), static_cast<std::uint32_t>(s.data3));
}

void read_adc(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  // The count travels to the library inside the results structure, so it has to be set before the
  // call. It is stored ahead of the range check, so a refused number stays there until the next
  // read.
  s.adc_results.ulCount = static_cast<std::uint32_t>(s.data);
  // Zero and negative counts are refused here as well, which keeps a negative number that the cast
  // above turned into a huge unsigned one from reaching the library.
  if (s.data >= 1 && s.data <= MAX_ADC_AVERAGE) {
    bench_src_read_adc(&s.adc_results);
    set_text_colour(COLOUR_WHITE);
    std::printf("ADC RESULTS[%d]: Min %d Max %d Avg %10.2f\n", static_cast<int>(s.adc_results.ulCount),
                s.adc_results.lMinimum, s.adc_results.lMaximum, s.adc_results.dAverage);
  } else {
    print_colour_int(COLOUR_WHITE, "Bad Number to Average %d\n", s.data);
  }
}

void voltmeter_read(DiagState&) {
  set_text_colour(COLOUR_WHITE);
  dmm_menu_read();
  set_text_colour(COLOUR_NORMAL);
}

void user_bits(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d,%d", &s.dummy, &s.data, &s.data2);
  bench_src_user_gp_bits(static_cast<unsigned long>(s.data), static_cast<unsigned long>(s.data2));
}

void output_voltage(DiagState& s) {
  // The range comes before the voltage: "19,1,2.5" puts 1 in data and 2.5 in voltage. The %le
  // conversion needs voltage to be a double; a float there would be overwritten past its end.
  std::sscanf(s.input_str, "%d,%d,%le", &s.dummy, &s.data, &s.voltage);
  bench_src_output_voltage(static_cast<OUTPUT_RANGE_ENUM>(s.data), s.voltage);
}

void offset_voltage(DiagState& s) {
  // Shares the voltage field with output_voltage, so a bare "20" sends the value last stored
  // there, whichever of the two commands stored it.
  std::sscanf(s.input_str, "%d,%le", &s.dummy, &s.voltage);
  bench_src_output_offset_voltage(s.voltage);
}

void voltage_step(DiagState& s) {
  std::sscanf(s.input_str, "%d,%le,%le,%d,%d,%d", &s.dummy, &s.start, &s.stop, &s.num_step, &s.cycles, &s.data);
  bench_src_voltage_step(s.start, s.stop, s.num_step, s.cycles, s.data != 0);
}

void set_source_clock(DiagState&) { bench_src_set_source_clock(); }

void read_source_clock(DiagState& s) {
  bench_src_read_source_clock(&s.source_time);
  char text[64];
  // Formatted into a local buffer first because the coloured print takes a single string. An
  // ordinary date needs 25 characters and the terminator, well within 64.
  format_source_time(s.source_time, text, sizeof text);
  print_colour_str(COLOUR_WHITE, "SOURCE TIME STAMP: %s\n", text);
}

void boot_flash(DiagState& s) {
  // The input word is at most 63 characters, so the name always fits.
  s.data = std::sscanf(s.input_str, "%d,%255s", &s.dummy, s.file_name);
  // data holds the number of conversions here, not an argument. Two means that both the number and
  // a name were read; a bare "24" gives one, and clearing the name then keeps an earlier command's
  // file from being flashed again. The name ends at the first white space, as %s does.
  if (s.data != 2) s.file_name[0] = '\0';
  bench_src_update_boot_flash(s.file_name);
}

void default_cal(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  bench_src_set_default_cal(s.data);
}

void calibrate(DiagState& s) {
  std::sscanf(s.input_str, "%d,%d", &s.dummy, &s.data);
  // Opened before the calibration starts, so that the outcome reported below falls inside the run.
  // The object itself is destroyed only when the function returns, after conclude_run and the
  // printed verdict.
  RecordedRun run("calibration", s.data);
  bool passed = calibrate_told(static_cast<CAL_TYPE_ENUM>(s.data)) == 0;
  // calibrate_told reports success as 0. A failure has to be noted before conclude_run, while the
  // run is still open to receive it.
  if (!passed) events_run_failed();
  conclude_run();  // the run's record is kept before its verdict is told
  if (passed) {
    std::fputs("CALIBRATION PASSED\n", stdout);
  } else {
    set_text_colour(COLOUR_RED);
    std::fputs("CALIBRATION FAILED\n", stdout);
    set_text_colour(COLOUR_WHITE);
  }
  // When stdout is a pipe or a file it is normally buffered in blocks; flushing lets whoever reads
  // it see the verdict at once.
  std::fflush(stdout);
}

void upload_cal(DiagState&) { bench_src_command(KVS_CMND_UPLOAD_CAL_FACTORS, nullptr); }

void enable_stdio(DiagState&) { bench_src_command(KVS_CMND_ENABLE_STDIO, nullptr); }

// Number, action and option-list line of every command, in the order of the list.
const DiagCommand DIAG_COMMANDS[] = {
    { 0, options,              COLOUR_WHITE,   "Print Diagnostic Options"},
    { 1, firmware_info,        COLOUR_WHITE,   "Print Firmware Verison Info"},
    { 2, test_jig,             COLOUR_WHITE,   "Test/Cal Jig <, OUT, Ext IRQ>", "OUT 0[POS] 1[NEG] 2[DIFF]"},
    { 3, ext_irq,              COLOUR_WHITE,   "Test Ext IRQ"},
    { 4, warm_up,              COLOUR_WHITE,   "Test Source Warm Up <,cycles,seconds>"},
    { 5, core_timer,           COLOUR_GREEN,   "Core Timer Test"},
    { 6, serial_port_test,     COLOUR_GREEN,   "Serial Port Test"},
    { 7, basic_tests,          COLOUR_GREEN,   "Functional Tests"},
    { 8, output_voltage_tests, COLOUR_GREEN,   "Test Output Voltage <,99> for table"},
    { 9, serial_read_setup,    COLOUR_WHITE,   "Serial Port Read Setup <,0,0,0,0,0>"},
    {10, serial_write_setup,   COLOUR_WHITE,   "Serial Port Write Setup <,0,0,0,0,0,0,0>"},
    {11, disable_serial_clock, COLOUR_WHITE,   "Disable Serial Port Clock"},
    {12, adc_clock,            COLOUR_WHITE,   "Enable ADC Clock ,0[disable] ,1[enable]"},
    {13, hardware_config,      COLOUR_CYAN,    "Hardware Config <,99> for table"},
    {14, offset_dac,           COLOUR_CYAN,    "Write Offset DAC <,0x0000>"},
    {15, compound_dac,         COLOUR_CYAN,    "Write Compound DAC <,RNG,0x0000,0x0000>",
                                               "RNG 0[+/-10V] 1[+/-5V] 2[+/-2.5V] 3[ATE]"},
    {16, read_adc,             COLOUR_CYAN,    "Read ADC <,num_avg>"},
    {17, voltmeter_read,       COLOUR_CYAN,    "Voltmeter Read"},
    {18, user_bits,            COLOUR_CYAN,    "User GP Bits <,b0,b1>"},
    {19, output_voltage,       COLOUR_CYAN,    "Output a Voltage <,rng,value> "},
    {20, offset_voltage,       COLOUR_CYAN,    "Output Offset Voltage <,value> "},
    {21, voltage_step,         COLOUR_CYAN,    "Voltage Step <,start,stop,num,cycle,timeout,enable> "},
    {22, set_source_clock,     COLOUR_WHITE,   "Set the Source Date & Time"},
    {23, read_source_clock,    COLOUR_WHITE,   "Read the source Date & Time"},
    {24, boot_flash,           COLOUR_WHITE,   "Update Boot Flash <,filename>"},
    {25, default_cal,          COLOUR_GREEN,   "Default Calibration <,0> EXT <1,> INT <,2> BOTH"},
    {26, calibrate,            COLOUR_GREEN,   "Calibration <,0> EXT <,1> INT <,2> BOTH"},
    {27, upload_cal,           COLOUR_GREEN,   "Upload Cal Factors to File"},
    {28, enable_stdio},  // not on the list
    {99, quit_diagnostics,     COLOUR_MAGENTA, "Quit Diagnostics"},
};

// Both tables are indexed directly by the fields of std::tm, whose weekdays count from 0 for
// Sunday and months from 0 for January, so their order must not change.
const char* const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void print_diagnostic_options() {
  print_colour(COLOUR_WHITE, "************* Diagnostics Test Options ****************\n");
  for (const DiagCommand& command : DIAG_COMMANDS) {
    // A command without option text stays off the list but can still be run: 28 is skipped here,
    // yet find_diag_command returns its action.
    if (command.option == nullptr) continue;
    // One colour for the number and the text, as a single coloured print gives them.
    set_text_colour(command.colour);
    std::printf("<%2d>    %s\n", command.number, command.option);
    set_text_colour(COLOUR_NORMAL);
    // The detail line gets the colour of its command again, since the colour was set back to
    // normal just above.
    if (command.detail != nullptr) print_colour_str(command.colour, "            %s\n", command.detail);
  }
}

// Searches the table from the top, so the first entry would win if a number appeared twice. The
// numbers have a gap between 28 and 99; one that is not in the table, such as 50, gives nullptr,
// which a caller must check before calling the result.
DiagAction find_diag_command(int number) {
  for (const DiagCommand& command : DIAG_COMMANDS) {
    if (command.number == number) return command.action;
  }
  return nullptr;
}

// Does not end the program itself: it takes the voltmeter offline, clears running and returns,
// leaving the caller to act on the flag. It stands outside the unnamed namespace, so other sources
// can call it too, not just command 99.
void quit_diagnostics(DiagState& state) {
  std::fputs("QUITTING DIAGNOSTICS\n", stdout);
  dmm_offline();
  state.running = false;
}

void format_source_time(const std::tm& record, char* text, std::size_t size) {
  const char* weekday = record.tm_wday >= 0 && record.tm_wday < 7 ? WEEKDAYS[record.tm_wday] : "???";
  const char* month = record.tm_mon >= 0 && record.tm_mon < 12 ? MONTHS[record.tm_mon] : "???";
  // The text carries its own line end. tm_year counts from 1900, so 124 prints as 2024, and
  // widening it before the addition keeps a very large value from overflowing int. snprintf cuts
  // the text to size, terminator included.
  std::snprintf(text, size, "%s %s %2d %.2d:%.2d:%.2d %4lld\n", weekday, month, record.tm_mday, record.tm_hour,
                record.tm_min, record.tm_sec, static_cast<long long>(record.tm_year) + 1900);
}
