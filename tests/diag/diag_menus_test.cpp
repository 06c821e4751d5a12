// The diagnostics program's printed lists and its time text.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "diag/diag_internal.h"
#include "diag/diagnostics.h"
#include "diag_texts.h"
#include "support/capture.h"

using testsupport::StdoutCapture;

namespace {

// The printers write to standard output, so the capture has to exist before the call; finish()
// then hands back the text for an exact comparison.
template <typename Print>
std::string output_of(Print print) {
  StdoutCapture capture;
  print();
  return capture.finish();
}

TEST(DiagMenus, OptionListWordForWord) {
  EXPECT_EQ(output_of(print_diagnostic_options), diagtest::OPTIONS);
}

TEST(DiagMenus, HardwareConfigCodesWordForWord) {
  EXPECT_EQ(output_of(print_hardware_config_codes), diagtest::CONFIG_TABLE);
}

TEST(DiagMenus, OutputRangeOptionsWordForWord) {
  EXPECT_EQ(output_of(print_output_range_options), diagtest::RANGE_TABLE);
}

// Takes the year and month as written and shifts them to tm's bases: 2007, 4 is stored as 107, 3.
// Nothing is range-checked, so month 13 becomes tm_mon 12, one past December.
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
  std::tm wild = record(2007, 1, 1, 0, 0, 0, 1);
  // Adding 1900 to this year in int arithmetic would overflow, and both extreme values need more
  // characters than their normal columns.
  wild.tm_year = 2147483647;
  wild.tm_mday = -2147483647;
  char text[26];
  // Marker just past the 25 bytes the formatter is told it may use; a longer write would change
  // it.
  text[25] = 'x';
  format_source_time(wild, text, 25);
  EXPECT_EQ(text[25], 'x');
  // Overlong text is cut, not dropped: 24 characters and the terminating null fill the 25 bytes.
  EXPECT_EQ(std::string(text).size(), 24u);
}

}  // namespace
