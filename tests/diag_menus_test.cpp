// The diagnostics program's printed lists and its time text.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "diag/diag_internal.h"
#include "diag/diagnostics.h"
#include "support/capture.h"

using testsupport::StdoutCapture;

namespace {

// Accepts a function or any other callable without arguments. The capture must exist before the
// call, since finish() returns what was printed in between.
template <typename Print>
std::string output_of(Print print) {
  StdoutCapture capture;
  print();
  return capture.finish();
}

// The comparison covers the complete text, so spelling, indentation and the blank before some line
// ends all count. A change to the printed list, even of one space, has to be made here too.
TEST(DiagMenus, OptionListWordForWord) {
  EXPECT_EQ(output_of(print_diagnostic_options),
            "************* Diagnostics Test Options ****************\n"
            "< 0>    Print Diagnostic Options\n"
            "< 1>    Print Firmware Verison Info\n"
            "< 2>    Test/Cal Jig <, OUT, Ext IRQ>\n"
            "            OUT 0[POS] 1[NEG] 2[DIFF]\n"
            "< 3>    Test Ext IRQ\n"
            "< 4>    Test Source Warm Up <,cycles,seconds>\n"
            "< 5>    Core Timer Test\n"
            "< 6>    Serial Port Test\n"
            "< 7>    Functional Tests\n"
            "< 8>    Test Output Voltage <,99> for table\n"
            "< 9>    Serial Port Read Setup <,0,0,0,0,0>\n"
            "<10>    Serial Port Write Setup <,0,0,0,0,0,0,0>\n"
            "<11>    Disable Serial Port Clock\n"
            "<12>    Enable ADC Clock ,0[disable] ,1[enable]\n"
            "<13>    Hardware Config <,99> for table\n"
            "<14>    Write Offset DAC <,0x0000>\n"
            "<15>    Write Compound DAC <,RNG,0x0000,0x0000>\n"
            "            RNG 0[+/-10V] 1[+/-5V] 2[+/-2.5V] 3[ATE]\n"
            "<16>    Read ADC <,num_avg>\n"
            "<17>    Voltmeter Read\n"
            "<18>    User GP Bits <,b0,b1>\n"
            "<19>    Output a Voltage <,rng,value> \n"
            "<20>    Output Offset Voltage <,value> \n"
            "<21>    Voltage Step <,start,stop,num,cycle,timeout,enable> \n"
            "<22>    Set the Source Date & Time\n"
            "<23>    Read the source Date & Time\n"
            "<24>    Update Boot Flash <,filename>\n"
            "<25>    Default Calibration <,0> EXT <1,> INT <,2> BOTH\n"
            "<26>    Calibration <,0> EXT <,1> INT <,2> BOTH\n"
            "<27>    Upload Cal Factors to File\n"
            "<99>    Quit Diagnostics\n");
}

TEST(DiagMenus, HardwareConfigCodesWordForWord) {
  EXPECT_EQ(output_of(print_hardware_config_codes),
            "******** Hardware Config Control Codes ***********\n"
            "<0>    Compound DAC Attenuation 1.00\n"
            "<1>    Compound DAC Attenuation 0.75\n"
            "<2>    Compound DAC Attenuation 0.50\n"
            "<3>    Compound DAC Attenuation 0.25\n"
            "<4>    Bandwidth LOW\n"
            "<5>    Bandwidth HIGH\n"
            "<6>    ADC Gain LOW <0.223>\n"
            "<7>    ADC Gain HIGH <81>\n"
            "<8>    Connect for Calibration\n"
            "<9>    Connect to Output\n");
}

// The numbers in angle brackets are part of the compared text, so inserting or renumbering a range
// fails here as surely as rewording one.
TEST(DiagMenus, OutputRangeOptionsWordForWord) {
  EXPECT_EQ(output_of(print_output_range_options),
            "******** Output Voltage Range Options ***********\n"
            "<0>    Offset Voltage\n"
            "<1>    10V Single Ended\n"
            "<2>    5V  Singled Ended\n"
            "<3>    2.5V Single Ended\n"
            "<4>    20V Differential\n"
            "<5>    10V Differenial\n"
            "<6>    5V Differential\n"
            "<7>    2.5V Differential\n"
            "<8>    Very Fine 10V SE\n"
            "<9>    Linearity Cal Mimic\n"
            "<10>    TEST ALL RANGES\n");
}

// Takes calendar numbers and stores them the way std::tm counts: 2007 becomes 107 and month 1
// becomes 0. Nothing is checked or normalised, so month 13 is stored as 12, one past December, and
// the weekday is whatever the caller gives, not worked out from the date.
std::tm record(int year, int month, int day, int hour, int minute, int second, int weekday) {
  std::tm value{};
  value.tm_year = year - 1900;
  value.tm_mon = month - 1;
  value.tm_mday = day;
  value.tm_hour = hour;
  value.tm_min = minute;
  value.tm_sec = second;
  value.tm_wday = weekday;
  return value;
}

// Fixed columns give the length: "Mon Jan  1 00:00:00 2007" is 24 characters because the day is
// padded with a blank to two places and the time with zeros. An all-zero record still has valid
// names, Sunday and January, but day 0 and year 1900, while weekday 7 and month index 12 print as
// question marks.
TEST(DiagMenus, SourceTimeTextIsTwentyFourCharactersAndALineFeed) {
  struct Case {
    std::tm record;
    const char* text;
  } cases[] = {
      {record(2007, 1, 1, 0, 0, 0, 1), "Mon Jan  1 00:00:00 2007\n"},
      {record(2007, 4, 4, 9, 5, 7, 3), "Wed Apr  4 09:05:07 2007\n"},
      {record(2099, 12, 31, 23, 59, 59, 4), "Thu Dec 31 23:59:59 2099\n"},
      {std::tm{}, "Sun Jan  0 00:00:00 1900\n"},                // a clock that never answered
      {record(2006, 13, 1, 0, 0, 0, 7), "??? ???  1 00:00:00 2006\n"},  // names outside their tables
  };
  for (const Case& c : cases) {
    char text[64];
    format_source_time(c.record, text, sizeof text);
    EXPECT_EQ(std::string(text), c.text);
  }
}

TEST(DiagMenus, SourceTimeTextNeverRunsPastItsBuffer) {
  // Starts from a valid record and spoils only two fields. The year no longer fits an int once
  // 1900 is added, and the day alone needs 11 characters, so the full text would be longer than
  // the buffer.
  std::tm wild = record(2007, 1, 1, 0, 0, 0, 1);
  wild.tm_year = 2147483647;
  wild.tm_mday = -2147483647;
  char text[26];
  // This byte lies just past the 25 that the formatter is told about, so any overrun by one
  // changes it.
  text[25] = 'x';
  format_source_time(wild, text, 25);
  EXPECT_EQ(text[25], 'x');
  // The 24 characters and the terminator fill the 25 bytes exactly: the text is cut, yet still
  // ends properly.
  EXPECT_EQ(std::string(text).size(), 24u);
}

}  // namespace
