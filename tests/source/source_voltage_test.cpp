// Output, offset and step voltages: every limit at and beyond its value, which error a
// doubly wrong request gets, and that a refused request sends nothing and leaves the
// cache alone. Checked against the bytes the simulated board received.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using namespace sourcetest;
using testsupport::StdoutCapture;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

const char* message(unsigned long code) {
  switch (code) {
    case 0: return "";
    case 6: return "BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE - Output voltage over range\n";
    case 7: return "BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE - Offset voltage over range\n";
    case 8: return "BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE - Output + offset voltage over range\n";
    case 9: return "BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE - Vstep start voltage over range\n";
    case 10: return "BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE - Vstep stop voltage over range\n";
    case 11: return "BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range\n";
    default: return "?";
  }
}

std::string vstep(double start, double stop, std::int32_t num_step, std::int32_t cycles, std::uint32_t enable) {
  std::uint8_t data[48] = {};
  std::memcpy(data, &start, 8);
  std::memcpy(data + 8, &stop, 8);
  std::memcpy(data + 16, &num_step, 4);
  std::memcpy(data + 20, &cycles, 4);
  std::memcpy(data + 24, &enable, 4);
  return command(21, data, sizeof data);
}

// Opens the instrument and sets the cache through accepted requests first.
class VoltageTest : public OpenedSourceTest {
 protected:
  // Sends the setting-up requests; returns the log mark after them.
  std::size_t prepare(double offset, int range, double output) {
    StdoutCapture quiet;
    EXPECT_EQ(bench_src_output_voltage(OUTPUT_SE_10V, 0.0), 0u);
    EXPECT_EQ(bench_src_output_offset_voltage(offset), 0u);
    EXPECT_EQ(bench_src_output_voltage(static_cast<OUTPUT_RANGE_ENUM>(range), output), 0u);
    transfers_since(bench_, 0);
    return bench_.log().size();
  }
};

struct OutputCase {
  double offset;  // set before, with output 0 V on range 0
  int range;
  double volts;
  unsigned long code;
};

TEST_F(VoltageTest, OutputVoltageLimitsHeadroomAndOrderOfChecks) {
  const OutputCase cases[] = {
      {0.0, 7, 0.0, 11},          {0.0, -1, 0.0, 11},        {0.0, 7, NaN, 11},          // range first
      {0.0, 0, 10.5, 0},          {0.0, 0, 10.51, 6},        {0.0, 0, -10.5, 0},
      {0.0, 0, -10.500001, 6},    {0.0, 1, 5.25, 0},         {0.0, 1, 5.2501, 6},
      {0.0, 2, 2.625, 0},         {0.0, 2, -2.6251, 6},      {0.0, 3, 21.0, 0},          // headroom 10.5
      {0.0, 3, 21.01, 6},         {0.0, 4, 10.5, 0},         {0.0, 4, 10.51, 6},
      {0.0, 5, 5.25, 0},          {0.0, 5, 5.26, 6},         {0.0, 6, -2.625, 0},
      {0.0, 6, 2.63, 6},          {0.0, 0, NaN, 6},          {0.0, 3, NaN, 6},
      {0.0, 0, INF, 6},           {1.0, 0, 10.0, 8},         {1.0, 3, 10.0, 0},          // 5.0 + 1.0
      {1.0, 0, 9.5, 0},           {1.0, 0, 9.51, 8},         {-1.0, 0, -9.51, 8},
      {1.0, 0, 10.6, 6},          {10.5, 3, 0.02, 8},        {10.5, 3, -21.0, 0},        // doubly wrong: range wins
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " range " << c.range << " volts " << c.volts);
    std::size_t mark = prepare(c.offset, 1, 0.0);
    StdoutCapture capture;
    EXPECT_EQ(bench_src_output_voltage(static_cast<OUTPUT_RANGE_ENUM>(c.range), c.volts), c.code);
    EXPECT_EQ(capture.finish(), message(c.code));
    EXPECT_EQ(transfers_since(bench_, mark), c.code == 0 ? vout(19, c.range, c.volts) : "");
    EXPECT_EQ(last_range, c.code == 0 ? c.range : OUTPUT_SE_5V);
    if (c.code == 0) {
      EXPECT_EQ(last_output_voltage, c.volts);
    } else {
      EXPECT_EQ(last_output_voltage, 0.0);
    }
    EXPECT_EQ(last_offset_voltage, c.offset);
  }
}

struct OffsetCase {
  int range;  // of the output set before
  double output;
  double volts;
  unsigned long code;
};

TEST_F(VoltageTest, OffsetVoltageLimitHeadroomAndOrderOfChecks) {
  const OffsetCase cases[] = {
      // Beyond its limit an offset also exceeds the headroom unless the output leans the other way.
      {0, 0.0, 10.5, 0},   {0, 0.0, 10.51, 8},  {0, -2.0, 10.51, 7}, {0, 1.0, -10.51, 7},
      {0, 0.0, NaN, 7},    {0, 0.0, -INF, 8},   {0, 10.0, 0.5, 0},   {0, 10.0, 0.51, 8},  {0, 10.0, 11.0, 8},  // headroom wins
      {0, -10.0, -0.6, 8}, {3, 20.0, 0.5, 0},   {3, 20.0, 0.6, 8},   {3, -20.0, 10.5, 0},
      {6, 2.0, -10.5, 0},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "range " << c.range << " output " << c.output << " offset " << c.volts);
    std::size_t mark = prepare(0.0, c.range, c.output);
    StdoutCapture capture;
    EXPECT_EQ(bench_src_output_offset_voltage(c.volts), c.code);
    EXPECT_EQ(capture.finish(), message(c.code));
    EXPECT_EQ(transfers_since(bench_, mark), c.code == 0 ? vout(20, 0, c.volts) : "");
    if (c.code == 0) {
      EXPECT_EQ(last_offset_voltage, c.volts);
    } else {
      EXPECT_EQ(last_offset_voltage, 0.0);
    }
    EXPECT_EQ(last_range, c.range);
    EXPECT_EQ(last_output_voltage, c.output);
  }
}

struct StepCase {
  double offset;
  int range;  // of the last output (0 V)
  double start;
  double stop;
  unsigned long code;
};

TEST_F(VoltageTest, StepChecksHeadroomOfStartThenStop) {
  const StepCase cases[] = {
      {0.0, 0, -2.0, 12.0, 10},  {0.0, 3, -2.0, 12.0, 0},   {0.0, 0, 12.0, 20.0, 9},  // start wins
      {0.0, 0, -10.5, 10.5, 0},  {0.0, 0, -10.51, 0.0, 9},  {0.0, 3, -21.0, 21.0, 0},
      {0.0, 3, 0.0, 21.01, 10},  {2.0, 0, 8.5, -12.5, 0},   {2.0, 0, 8.51, 0.0, 9},
      {0.0, 0, NaN, 0.0, 9},     {0.0, 0, 0.0, NaN, 10},    {0.0, 0, NaN, NaN, 9},
      {0.0, 0, 0.0, INF, 10},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " range " << c.range << " " << c.start << " to "
                                    << c.stop);
    std::size_t mark = prepare(c.offset, c.range, 0.0);
    StdoutCapture capture;
    EXPECT_EQ(bench_src_voltage_step(c.start, c.stop, 5, 3, true), c.code);
    EXPECT_EQ(capture.finish(), message(c.code));
    EXPECT_EQ(transfers_since(bench_, mark), c.code == 0 ? vstep(c.start, c.stop, 5, 3, 1) : "");
    EXPECT_EQ(last_output_voltage, 0.0);
    EXPECT_EQ(last_range, c.range);
    EXPECT_EQ(last_offset_voltage, c.offset);
  }
}

TEST_F(VoltageTest, StepSendsItsFieldsAsGivenAndLeavesTheOutputCacheAlone) {
  std::size_t mark = prepare(0.0, 0, 1.5);
  StdoutCapture capture;
  EXPECT_EQ(bench_src_voltage_step(-2.0, 2.0, 5, 3, false), 0u);
  EXPECT_EQ(bench_src_voltage_step(1.0, -1.0, -4, 0, true), 0u);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(transfers_since(bench_, mark), vstep(-2.0, 2.0, 5, 3, 0) + vstep(1.0, -1.0, -4, 0, 1));
  EXPECT_EQ(last_output_voltage, 1.5);
}

// With the pipes gone the requests still pass their checks and the cache follows them.
TEST_F(VoltageTest, AcceptedRequestUpdatesTheCacheEvenWhenTheWriteFails) {
  StdoutCapture capture;
  bench_src_close();
  EXPECT_EQ(bench_src_output_offset_voltage(-1.0), 0u);
  EXPECT_EQ(bench_src_output_voltage(OUTPUT_DIFF_10V, 7.0), 0u);
  EXPECT_EQ(capture.finish(), "KVS_CMND_OFFSET_VOLTAGE Failed, no follow on write\n"
                              "KVS_CMND_OUTPUT_VOLTAGE Failed, no follow on write\n");
  EXPECT_EQ(last_offset_voltage, -1.0);
  EXPECT_EQ(last_range, OUTPUT_DIFF_10V);
  EXPECT_EQ(last_output_voltage, 7.0);
}

}  // namespace
