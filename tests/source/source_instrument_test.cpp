// The simulated instrument as the library drives it: output and offset voltages through
// the firmware's calibration factors, the step function and its interrupt line, the
// ADC, and the faults the instrument model knows.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/core/instrument.h"
#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using namespace sourcetest;
using testsupport::StdoutCapture;

namespace {

class InstrumentTest : public OpenedSourceTest {
 protected:
  explicit InstrumentTest(const std::string& options = "") : OpenedSourceTest(options) {}
  // What the meter reads once the board has taken everything sent.
  double meter() {
    transfers_since(bench_, 0);
    return bench_.board(0).instrument().meter_voltage();
  }
  double worst_output_error(int range);
};

class UncalibratedTest : public InstrumentTest {
 protected:
  UncalibratedTest() : InstrumentTest("--fault uncalibrated") {}
};

struct RangeCase {
  int range;
  double limit;  // accuracy the output tests demand
};
const RangeCase RANGES[] = {{0, 0.000525}, {1, 0.000263}, {2, 0.000131}, {3, 0.00105},
                            {4, 0.000525}, {5, 0.000263}, {6, 0.000131}};
const double NOMINAL_SPAN[7] = {10.0, 5.0, 2.5, 10.0, 10.0, 5.0, 2.5};  // what the tests sweep

// Worst error of the output over the tested span of a range, at 21 points.
double InstrumentTest::worst_output_error(int range) {
  bench_src_test_jig_control(range >= 3 ? 2 : 0, true);
  bench_src_configure(KVS_HW_CONNECT_OUTPUT);
  bench_src_output_offset_voltage(0.0);
  double worst = 0.0;
  for (int i = 0; i <= 20; ++i) {
    double volts = -NOMINAL_SPAN[range] + NOMINAL_SPAN[range] * i / 10.0;
    bench_src_output_voltage(static_cast<OUTPUT_RANGE_ENUM>(range), volts);
    worst = std::max(worst, std::fabs(meter() - volts));
  }
  return worst;
}

TEST_F(InstrumentTest, OutputVoltagesAreWithinTheOutputTestLimitsOnEveryRange) {
  for (const RangeCase& c : RANGES) {
    EXPECT_LT(worst_output_error(c.range), c.limit / 2) << "range " << c.range;
  }
}

TEST_F(InstrumentTest, OffsetAddsToBothOutputsAndTheDifferenceIgnoresIt) {
  bench_src_output_voltage(OUTPUT_DIFF_20V, 8.0);
  bench_src_output_offset_voltage(-2.5);
  struct Case {
    int jig;
    double volts;
  } cases[] = {{0, -2.5 + 4.0}, {1, -2.5 - 4.0}, {2, 8.0}};
  for (const Case& c : cases) {
    bench_src_test_jig_control(c.jig, true);
    EXPECT_NEAR(meter(), c.volts, 0.000635) << "jig " << c.jig;
  }
}

TEST_F(UncalibratedTest, OutputIsOffUntilCalibrated) {
  EXPECT_GT(worst_output_error(0), 0.000525);
  // Nominal factors are all an uncalibrated board can fall back on.
  StdoutCapture quiet;
  bench_src_set_default_cal(0);
  transfers_since(bench_, 0);
  quiet.finish();
  sim::CalFactors nominal = bench_.board(0).instrument().factors();
  EXPECT_EQ(nominal.offset_gain, 1.0);
  EXPECT_EQ(nominal.output_zero[2], 0.0);
}

// -2 V to 2 V in 5 points, 3 sweeps; one point per rising edge of the jig's line.
TEST_F(InstrumentTest, StepFunctionFollowsTheInterruptLineAndStopsWhenDisabled) {
  bench_src_output_voltage(OUTPUT_SE_10V, 0.0);
  bench_src_test_jig_control(0, false);
  ASSERT_EQ(bench_src_voltage_step(-2.0, 2.0, 5, 3, true), 0u);
  const double expected[] = {-2, -1, 0, 1, 2, 1, 0, -1, -2, -1, 0, 1, 2, 2, 2};
  for (double volts : expected) {
    EXPECT_NEAR(meter(), volts, 0.001);
    bench_src_test_jig_control(0, true);
    bench_src_test_jig_control(0, true);  // no edge: the line stays high
    bench_src_test_jig_control(0, false);
  }
  ASSERT_EQ(bench_src_voltage_step(-2.0, 2.0, 5, 3, true), 0u);
  EXPECT_NEAR(meter(), -2.0, 0.001);  // a new request starts over
  bench_src_test_jig_control(0, true);
  bench_src_test_jig_control(0, false);
  ASSERT_EQ(bench_src_voltage_step(-2.0, 2.0, 5, 3, false), 0u);
  EXPECT_NEAR(meter(), 0.0, 0.001);
  bench_src_test_jig_control(0, true);
  EXPECT_NEAR(meter(), 0.0, 0.001);
}

class StepSkipTest : public InstrumentTest {
 protected:
  StepSkipTest() : InstrumentTest("--fault step-skip=3") {}
};

TEST_F(StepSkipTest, FaultyBoardJumpsOverOnePoint) {
  bench_src_voltage_step(-2.0, 2.0, 5, 1, true);
  const double expected[] = {-2, -1, 0, 2, 2};
  for (double volts : expected) {
    EXPECT_NEAR(meter(), volts, 0.001);
    bench_src_test_jig_control(0, true);
    bench_src_test_jig_control(0, false);
  }
}

TEST_F(InstrumentTest, AdcConvertsThePositiveOutputOnTheCalibrationPath) {
  bench_src_configure(KVS_HW_CONNECT_CAL);
  bench_src_configure(KVS_HW_ADC_GAIN_LOW);
  bench_src_output_voltage(OUTPUT_SE_10V, 1.0);
  AdcResults record = {0.0, 0, 0, 0, 1000};
  bench_src_read_adc(&record);
  EXPECT_NEAR(record.dAverage, 11894.0, 11894.0 * 0.02);
  EXPECT_EQ(record.ulCount, 1000u);

  std::uint32_t off = 0;
  bench_src_command(KVS_CMND_ADC_CLOCK_ENABLE, &off);
  record = {5.0, 0, 1, 1, 1000};
  bench_src_read_adc(&record);
  EXPECT_EQ(record.dAverage, 0.0);  // no clock, no conversions
  EXPECT_EQ(record.lMaximum, 0);
}

TEST(InstrumentFaults, NamesAreKnownToTheBoardOptions) {
  for (const char* name : {"no-id", "uncalibrated", "step-skip", "step-skip=4"}) {
    sim::Faults faults;
    EXPECT_TRUE(faults.parse(name)) << name;
  }
  sim::Faults faults;
  EXPECT_FALSE(faults.parse("no-such-fault"));
}

}  // namespace
