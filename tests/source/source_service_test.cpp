// The instrument service commands in direct mode: their blocks on the wire, the ADC and
// clock exchanges, the clock's day numbers both ways (with a fixed time zone), and the
// boot flash refused without host I/O.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using namespace sourcetest;
using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

// Sends the service commands with host I/O off and compares the bytes on the wire, the records
// filled in and the console text. Requests can be predicted in full, but ADC and clock replies
// vary from run to run, so those are matched by prefix, by length or against the record they
// filled. Clock tests choose a time zone first, because both the library and the expected values
// depend on the process-wide TZ setting. A second fixture uses a board with empty replies to show
// what callers get when no data arrives.
void set_time_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

class ServiceTest : public SentSinceOpenTest {
 protected:
  explicit ServiceTest(const std::string& options = "") : SentSinceOpenTest(options) {}
  // The zone belongs to the process, so it is put back to UTC for whichever test runs next.
  void TearDown() override {
    SentSinceOpenTest::TearDown();
    set_time_zone("UTC0");
  }
  // Sets the instrument's clock to a known value.
  void set_instrument_clock(std::int32_t day, std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
    // The block holds seconds first and the day last, the reverse of this method's parameters.
    ClockBlock block = {seconds, minutes, hours, day};
    bench_src_command(KVS_CMND_SET_SOURCE_CLOCK, &block);
    // Waits until the board has taken the new time; moving the mark afterwards keeps this command
    // out of what sent() returns to the test.
    transfers_since(bench_, 0);
    mark_ = bench_.log().size();
  }
};

// Its replies are zero-length transfers, so the ID never matches: opened directly.
class SilentReplyTest : public ::testing::Test {
 protected:
  SilentReplyTest() : bench_("--fault zero-reply") {}
  void SetUp() override {
    // Fills in by hand the globals that name the board to open, then opens board 0 without asking
    // for its ID.
    device_count = count_boards(INTERFACE_GUID);
    device_number = 0;
    ASSERT_EQ(open_board(true), 1);
  }
  void TearDown() override {
    // One test closes the instrument itself, and the error text of this second close must stay off
    // the console.
    StdoutCapture quiet;
    bench_src_close();
  }
  SimBench bench_;
};

TEST_F(ServiceTest, ChannelCommandsCarryTheirBlocks) {
  StdoutCapture capture;
  bench_src_test_jig_control(2, true);
  bench_src_test_jig_control(-1, false);
  bench_src_core_timer_test();
  bench_src_serial_port_test();
  bench_src_serial_read_setup(1, 2, 3, 4, 5);
  bench_src_serial_write_setup(1, 2, 3, 4, 5, 6, 0xFFFFFFFF);
  bench_src_disable_serial_clock();
  // Only 1 turns the clock on: 1, 2, 0 and 255 go out as 1, 0, 0 and 0.
  for (unsigned char flag : {1, 2, 0, 255}) bench_src_adc_clock_enable(flag);
  bench_src_set_default_cal(7);
  bench_src_set_default_cal(-1);
  EXPECT_EQ(capture.finish(), "CORE TIMER TEST\nSERIAL PORT TEST\n");
  std::uint32_t jig_on[2] = {2, 1};
  std::uint32_t jig_off[2] = {0xFFFFFFFF, 0};
  // Two zero words come before the five arguments, which makes this block 28 bytes long, the same
  // as the write setup.
  std::uint32_t read_setup[7] = {0, 0, 1, 2, 3, 4, 5};
  std::uint32_t write_setup[7] = {1, 2, 3, 4, 5, 6, 0xFFFFFFFF};
  EXPECT_EQ(sent(), command(2, jig_on, 8) + command(2, jig_off, 8) + command(5, nullptr, 0) + command(6, nullptr, 0) +
                        command(9, read_setup, 28) + command(10, write_setup, 28) + command(11, nullptr, 0) +
                        word_command(12, 1) + word_command(12, 0) + word_command(12, 0) + word_command(12, 0) +
                        word_command(25, 7) + word_command(25, 0xFFFFFFFF));
}

TEST_F(ServiceTest, AdcReadSendsTheRecordAndTakesTheReply) {
  AdcResults record = {12.5, 0xAABBCCDD, 77, -77, 2500};
  // The read overwrites the record, so a copy is kept to build the expected request from.
  AdcResults sent_record = record;
  bench_src_read_adc(&record);
  std::string log = sent();
  std::string request = command(16, &sent_record, 24);
  ASSERT_EQ(log.substr(0, request.size()), request);
  ASSERT_EQ(log.substr(request.size(), 6), "B0 IN ");
  // Rebuilds the reply line from the record after the call, which proves that all 24 bytes were
  // stored as they arrived.
  EXPECT_EQ(log, request + line(0, "IN", &record, 24));
  EXPECT_EQ(record.ulCount, 2500u);
  EXPECT_EQ(record.ulReserved, 0xAABBCCDDu);
  EXPECT_LE(record.lMinimum, record.dAverage);
  EXPECT_GE(record.lMaximum, record.dAverage);
  EXPECT_LT(record.lMinimum, record.lMaximum);  // the conversions carry noise
}

TEST_F(SilentReplyTest, AdcRecordKeepsItsValuesWithoutAReply) {
  AdcResults record = {12.5, 3, 77, -77, 10};
  bench_src_read_adc(&record);
  EXPECT_EQ(record.dAverage, 12.5);
  EXPECT_EQ(record.lMaximum, 77);
  EXPECT_EQ(record.lMinimum, -77);
  EXPECT_EQ(record.ulCount, 10u);
}

TEST(ClockDayNumber, EncodesDatesAsDaysSince1970) {
  set_time_zone("EST5EDT");
  struct Case {
    int year, month, day;
    std::int32_t number;
  } cases[] = {{1970, 1, 1, 0},      {2007, 4, 4, 13607},   {2007, 1, 1, 13514}, {2006, 1, 1, 13149},
               {1972, 2, 29, 789},   {2000, 3, 1, 11017},   {2099, 12, 31, 47481}};
  for (const Case& c : cases) {
    std::tm date = {};
    date.tm_year = c.year - 1900;
    date.tm_mon = c.month - 1;
    date.tm_mday = c.day;
    // Noon keeps mktime well away from midnight, where a daylight saving shift could move the
    // date; -1 below lets it work out whether summer time applies.
    date.tm_hour = 12;
    date.tm_isdst = -1;
    ASSERT_NE(std::mktime(&date), -1);  // fills the day of the year
    EXPECT_EQ(clock_day_number(date), c.number) << c.year << "-" << c.month << "-" << c.day;
    std::tm back = {};
    clock_date_of_day(c.number, &back);
    EXPECT_EQ(back.tm_year, c.year - 1900) << c.number;
    EXPECT_EQ(back.tm_mon, c.month - 1) << c.number;
    EXPECT_EQ(back.tm_mday, c.day) << c.number;
  }
  std::tm before = {};
  // Day numbers may be negative: one day before 1970 is 31 December 1969, hence year 69 and month
  // 11.
  clock_date_of_day(-1, &before);
  EXPECT_EQ(before.tm_year, 69);
  EXPECT_EQ(before.tm_mon, 11);
  EXPECT_EQ(before.tm_mday, 31);
  for (std::int32_t extreme : {INT_MAX, INT_MIN}) clock_date_of_day(extreme, &before);  // no overflow, no hang
}

TEST_F(ServiceTest, SettingTheClockSendsTheHostsLocalTime) {
  set_time_zone("CET-1CEST");
  std::time_t before = std::time(nullptr);
  bench_src_set_source_clock();
  std::string log = sent();
  // Only the length counts here; the sixteen characters stand for a block whose time is not known
  // yet.
  ASSERT_EQ(log.size(), block(21, 22, 16).size() + line(0, "OUT", "0123456789abcdef", 16).size());
  ASSERT_EQ(log.substr(0, block(21, 22, 16).size()), block(21, 22, 16));
  // The block is the local time of one of the seconds around the call.
  std::string sent_block = log.substr(block(21, 22, 16).size());
  bool matched = false;
  // The second may change between reading the time above and the library's own reading, so each
  // second from then until now is tried.
  for (std::time_t t = before; t <= std::time(nullptr) && !matched; ++t) {
    std::tm local = *std::localtime(&t);
    ClockBlock expected = {local.tm_sec, local.tm_min, local.tm_hour, clock_day_number(local)};
    matched = sent_block == line(0, "OUT", &expected, 16);
  }
  EXPECT_TRUE(matched) << sent_block;
}

TEST_F(ServiceTest, ReadingTheClockDecodesTheDayNumberInLocalTime) {
  struct Case {
    const char* zone;
    std::int32_t day;
    int year, wday;
    // Local midnight in EST5EDT is 05:00 UTC, so day 13514 gives 13514 * 86400 + 18000 =
    // 1167627600. CET is an hour ahead of UTC, so its offset is negative.
    std::int64_t utc_offset;  // seconds to add to local midnight for the time value
  } cases[] = {{"UTC0", 13514, 107, 1, 0},        {"UTC0", 13149, 106, 0, 0},
               {"EST5EDT", 13514, 107, 1, 5 * 3600}, {"CET-1CEST", 13149, 106, 0, -3600},
               {"UTC0", 0, 70, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " day " << c.day);
    set_time_zone(c.zone);
    set_instrument_clock(c.day, 0, 0, 0);
    std::tm record = {};
    // An impossible value, so the check on the seconds fails if the call leaves the field
    // untouched.
    record.tm_sec = 99;
    std::int64_t value = bench_src_read_source_clock(&record);
    EXPECT_EQ(record.tm_year, c.year);
    EXPECT_EQ(record.tm_mon, 0);
    EXPECT_EQ(record.tm_mday, 1);
    EXPECT_EQ(record.tm_yday, 0);
    EXPECT_EQ(record.tm_wday, c.wday);
    EXPECT_EQ(record.tm_hour, 0);
    EXPECT_LE(record.tm_sec, 1);  // the clock runs
    // Adds the seconds actually read, since the clock may have ticked after being set to midnight.
    EXPECT_EQ(value, std::int64_t{c.day} * 86400 + c.utc_offset + record.tm_sec);
    std::string log = sent();
    EXPECT_EQ(log.substr(0, block(21, 23, 12).size() + 6), block(21, 23, 12) + "B0 IN ");
  }
}

TEST_F(ServiceTest, ClockRunsFromTheLastSetValue) {
  // Day 13607 is 4 April 2007, which comes back as month 3, counted from 0, and day 4.
  set_instrument_clock(13607, 23, 59, 58);
  std::tm record = {};
  bench_src_read_source_clock(&record);
  EXPECT_EQ(record.tm_mon, 3);
  EXPECT_EQ(record.tm_mday, 4);
  EXPECT_EQ(record.tm_hour, 23);
  EXPECT_EQ(record.tm_min, 59);
  EXPECT_GE(record.tm_sec, 58);
}

TEST_F(SilentReplyTest, ClockReadWithoutReplyReturnsMinusOneAndAZeroRecord) {
  std::tm record = {};
  // Nonzero beforehand, so the zeros checked below must come from the call itself.
  record.tm_year = 123;
  record.tm_mday = 9;
  EXPECT_EQ(bench_src_read_source_clock(&record), -1);
  EXPECT_EQ(record.tm_year, 0);
  EXPECT_EQ(record.tm_mday, 0);
  bench_src_close();
  record.tm_hour = 5;
  EXPECT_EQ(bench_src_read_source_clock(&record), -1);  // nothing open at all
  EXPECT_EQ(record.tm_hour, 0);
}

TEST_F(ServiceTest, BootFlashWithoutHostIoAnnouncesTheFileAndIsRefused) {
  const std::string refused = "File I/O must be enabled to program flash memory\nFlash not updated.\n";
  // Longer than the name may be: only the first 255 characters are announced.
  std::string long_name(300, 'x');
  struct Case {
    const char* name;
    std::string output;
  } cases[] = {
      {"", "No file specified, DEFAULTING to 'benchsource.ldr'\n" + refused},
      {nullptr, "No file specified, DEFAULTING to 'benchsource.ldr'\n" + refused},
      {"image.ldr", "Update Boot Flash Memory with 'image.ldr'\n" + refused},
      {long_name.c_str(), "Update Boot Flash Memory with '" + std::string(255, 'x') + "'\n" + refused},
  };
  for (const Case& c : cases) {
    StdoutCapture capture;
    EXPECT_EQ(bench_src_update_boot_flash(c.name), 0);
    EXPECT_EQ(capture.finish(), c.output);
  }
  // The refusal comes before any transfer, so the board sees nothing for all four names.
  EXPECT_EQ(sent(), "");
}

}  // namespace
