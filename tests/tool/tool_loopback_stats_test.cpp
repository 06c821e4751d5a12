// The loopback screen's pure pieces: time stamps, the total's unit, the statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tool/decimal_format.h"
#include "tool/loopback_payload.h"
#include "tool/loopback_stats.h"

namespace {

// Every way of filling a packet gives the plain formula's bytes and leaves the state
// where the plain formula does, whatever the length (the wide steps' blocks and tails).
TEST(LoopbackPieces, EveryFillGivesThePlainFormulasBytes) {
  // Lengths 0 to 100 one by one give short blocks every possible tail; the others lie around 128
  // and at the top of the packet sizes.
  std::vector<std::uint32_t> counts;
  for (std::uint32_t count = 0; count <= 100; ++count) counts.push_back(count);
  for (std::uint32_t count : {127u, 128u, 129u, 4092u, 4096u}) counts.push_back(count);
  for (LoopbackFill how : {LOOPBACK_FILL_BEST, LOOPBACK_FILL_SSE2, LOOPBACK_FILL_PLAIN}) {
    for (std::uint32_t count : counts) {
      SCOPED_TRACE(testing::Message() << "fill " << how << ", " << count << " bytes");
      // The start state differs with each length; unsigned arithmetic wraps, so the sum is valid
      // for all of them.
      std::uint32_t expected_state = 0x9E3779B9u + count;
      std::vector<std::uint8_t> expected(count);
      for (std::uint8_t& byte : expected) {
        // The state moves on before its byte is taken, from bits 16 to 23. From state 1 the next
        // is 1103527590, whose byte is 0xC6.
        expected_state = expected_state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(expected_state >> 16);
      }
      std::uint32_t state = 0x9E3779B9u + count;
      // The extra byte also gives length 0 a real buffer to point to.
      std::vector<std::uint8_t> bytes(count + 1, 0xA5);  // the byte past the end stays
      loopback_fill(&state, bytes.data(), count, how);
      EXPECT_EQ(bytes.back(), 0xA5);
      bytes.pop_back();
      EXPECT_EQ(bytes, expected);
      // The state has to match as well, or the packet filled after this one would differ.
      EXPECT_EQ(state, expected_state);
    }
  }
}

TEST(LoopbackPieces, TimeStampsSplitDaysHoursMinutesSeconds) {
  struct Case {
    double seconds;
    const char* stamp;
    RunningTime split;
  } cases[] = {
      {0.0, "00:00:00:00", {0, 0, 0, 0}},
      {59.999, "00:00:00:59", {0, 0, 0, 59}},
      {3661.5, "00:01:01:01", {0, 1, 1, 1}},
      {86399.0, "00:23:59:59", {0, 23, 59, 59}},
      {25 * 3600.0, "01:01:00:00", {1, 1, 0, 0}},  // 25 hours are 1 day 1 hour
      {100 * 86400.0 + 7, "100:00:00:07", {100, 0, 0, 7}},
  };
  // Fractions of a second are dropped, not rounded: 59.999 stays at 59. Days may grow past two
  // digits, and 100:00:00:07 still fits the 16 characters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    char text[16];
    format_timestamp(c.seconds, text);
    EXPECT_STREQ(text, c.stamp);
    RunningTime split = split_running_time(c.seconds);
    EXPECT_EQ(split.days, c.split.days);
    EXPECT_EQ(split.hours, c.split.hours);
    EXPECT_EQ(split.minutes, c.split.minutes);
    EXPECT_EQ(split.seconds, c.split.seconds);
  }
}

TEST(LoopbackPieces, TotalSwitchesUnitAtTwoToTheThirtyAndForty) {
  struct Case {
    std::uint64_t total;
    const char* value;
    const char* unit;
  } cases[] = {
      {0, "0.00 ", "MBytes           "},
      {512, "0.00 ", "MBytes           "},
      {(1ull << 30) - (1ull << 20), "1023.00 ", "MBytes           "},
      {1ull << 30, "1.0000 ", "GBytes           "},
      {(1ull << 40) - (1ull << 30), "1023.0000 ", "GBytes           "},
      {1ull << 40, "1.000000 ", "TBytes           "},
      {3ull << 41, "6.000000 ", "TBytes           "},
  };
  // Decimals grow with the unit: two for MBytes, four for GBytes, six for TBytes. One MByte below
  // 2^30 is still 1023.00 MBytes, while 3 * 2^41 bytes are 6 TBytes. The trailing blanks are part
  // of both texts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    char value[64];
    EXPECT_STREQ(format_total_data(c.total, value, sizeof value), c.unit);
    EXPECT_STREQ(value, c.value);
  }
}

// A row holds the current rate, the average of the last 100, the average of all, the maximum and
// the minimum.
TEST(LoopbackPieces, LastHundredAverageShowsFromTheHundredthCycle) {
  LoopDirection direction;
  loop_direction_start(&direction);
  char row[160];
  // Cycles count from 0, so these 99 leave the last-100 column at n/a and cycle 99 is the
  // hundredth.
  for (std::uint32_t cycle = 0; cycle < 99; ++cycle) {
    loop_direction_update(&direction, 2.0, 512, cycle, 1.0);
    format_direction_values(&direction, cycle, row, sizeof row);
    ASSERT_EQ(std::string(row), "02.00    n/a      02.00     02.00   02.00") << cycle;
  }
  loop_direction_update(&direction, 102.0, 512, 99, 1.0);
  // 99 rates of 2 and one of 102 add up to 300, so both averages are 3.00.
  format_direction_values(&direction, 99, row, sizeof row);
  EXPECT_STREQ(row, "102.00    03.00      03.00     102.00   02.00");
  // The ring keeps the last 100: cycle 100 replaces cycle 0's rate.
  loop_direction_update(&direction, 2.0, 512, 100, 1.0);
  // A 2 replaces a 2, so the last 100 still add up to 300 and average 3.00, while all 101 rates
  // add up to 302 and average 2.99.
  format_direction_values(&direction, 100, row, sizeof row);
  EXPECT_STREQ(row, "02.00    03.00      02.99     102.00   02.00");
}

TEST(LoopbackPieces, MinimumStartsAtOneThousandAndMaximumAtZero) {
  LoopDirection direction;
  loop_direction_start(&direction);
  EXPECT_EQ(direction.dMin, 1000.0);
  EXPECT_EQ(direction.dMax, 0.0);
  // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit in the stamp.
  loop_direction_update(&direction, 1500.0, 4096, 0, 90061.0);
  EXPECT_EQ(direction.dMin, 1000.0);  // faster than the start value: never the minimum
  EXPECT_STREQ(direction.cLastMinTime, "");
  EXPECT_EQ(direction.dMax, 1500.0);
  EXPECT_STREQ(direction.cLastMaxTime, "01:01:01:01");
  // The first rate below 1000 sets the minimum and its time; it is no new maximum, so that time
  // stays.
  loop_direction_update(&direction, 999.0, 4096, 1, 2.0);
  EXPECT_EQ(direction.dMin, 999.0);
  EXPECT_STREQ(direction.cLastMinTime, "00:00:00:02");
  EXPECT_STREQ(direction.cLastMaxTime, "01:01:01:01");
}

TEST(LoopbackPieces, TransferRateInMegabytesPerSecond) {
  // The arguments are bytes, elapsed ticks and ticks per second, and a megabyte is 2^20 bytes. In
  // the last check 0 ticks count as one of 1/1000 s, so 1 MByte gives 1000.
  EXPECT_DOUBLE_EQ(transfer_rate(1048576, 1000000000, 1000000000), 1.0);
  EXPECT_DOUBLE_EQ(transfer_rate(4096, 1000000, 1000000000), 4096.0 / 0.001 / 1048576.0);
  // Too quick for the clock: one tick, never a division by zero.
  EXPECT_DOUBLE_EQ(transfer_rate(1048576, 0, 1000), 1000.0);
}

TEST(LoopbackPieces, HundredthsAreWrittenAsPrintfWritesThem) {
  std::vector<double> values = {0.0,    0.001,  0.004999, 0.005,   0.015,  0.125,   0.375,   0.625,  1.005,
                                2.675,  9.994,  9.995,    9.996,   99.995, 99.999,  100.0,   1000.0, 1023.995,
                                4.9e-324, 1e-300, 0.0049999999999999992, 1e12 + 0.125, 9.99999999999e12,
                                1e13,   5e15,   1e300,    -0.0,    -1.5,   std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // Exact ties in binary (k/8) and their neighbours either side, the cases rounding gets wrong.
  for (int k = 0; k < 4000; ++k) {
    double tie = k / 8.0;
    // The closest doubles below and above the tie must round down and up, while the tie itself
    // goes as printf decides.
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9)});
  }
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 200000; ++i) {
    // The top 53 bits make a fraction from 0 up to but not including 1, scaled by a power of ten
    // from -3 to 12.
    double value = std::ldexp(static_cast<double>(random() >> 11), -53) * std::pow(10.0, static_cast<int>(random() % 16) - 3);
    values.push_back(value);
  }
  for (double value : values) {
    // Width 5 pads with zeros, as in 02.00; width 0 does not pad.
    for (int width : {0, 5}) {
      // 1e300 alone needs 301 digits, a point and two decimals.
      char expected[400];
      char got[400];
      int expected_length = std::snprintf(expected, sizeof expected, width == 5 ? "%05.2f" : "%.2f", value);
      // Fatal, so that one mistake does not report itself for thousands of values.
      ASSERT_EQ(format_hundredths(value, width, got, sizeof got), expected_length) << expected;
      ASSERT_STREQ(got, expected);
    }
  }
  // A buffer too small is cut as snprintf cuts it.
  char small[4];
  // The result is the length of the full text, 123.46, though only three characters and the
  // terminator fit.
  EXPECT_EQ(format_hundredths(123.456, 0, small, sizeof small), 6);
  EXPECT_STREQ(small, "123");
}

}  // namespace
