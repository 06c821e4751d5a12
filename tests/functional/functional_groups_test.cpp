// The functional test groups and the basic run against the simulated board and meter,
// through the library, the virtual-board sockets and the GPIB library.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dmm/dmm.h"
#include "functional/functional_tests.h"
#include "source/bench_source.h"
#include "source/source_internal.h"
#include "support/capture.h"
#include "functional_e2e.h"
#include "support/sim_fixture.h"

using testsupport::StdoutCapture;

namespace {

using namespace functional_e2e;

// Runs the five functional test groups, alone and joined into the basic run, and compares the
// printed text, the number of readings and the commands in the bench log with fixed expectations.
// GROUPS ties a group's function to its expected text and reading count, and both the healthy and
// the fault tests work from it. A test opens a bench, marks the log, starts a capture, runs, then
// finishes the capture and reads the log from the mark. Measured values are masked before
// comparison, while names, limits and pass letters must match exactly. The basic runs also depend
// on the global hardware_config_cycled, so their tests set it first.
const char* const OFFSET_DAC_TEXT =
    "OFFSET DAC TESTS --------------------------------------------------------------\n"
    "Offset DAC POS Gain          ********** [+2.965e+03,+3.277e+03] P lsb/v  \n"
    "Offset DAC POS Offset        ********** [+3.113e+04,+3.441e+04] P lsb    \n"
    "Offset DAC POS Linearity     ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Offset DAC POS Linearity     ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Offset DAC NEG Gain          ********** [+2.965e+03,+3.277e+03] P lsb/v  \n"
    "Offset DAC NEG Offset        ********** [+3.113e+04,+3.441e+04] P lsb    \n"
    "Offset DAC NEG Linearity     ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Offset DAC NEG Linearity     ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Offset DAC CMV Gain          ********** [-2.000e-03,+2.000e-03] P v/v    \n"
    "Offset DAC CMV Linearity     ********** [-1.500e-04,+1.500e-04] P v      \n"
    "Offset DAC CMV Linearity     ********** [-1.500e-04,+1.500e-04] P v      \n"
    "    TEST PASSED\n";

const char* const COMPOUND_DAC_TEXT =
    "COMPOUND DAC TESTS ------------------------------------------------------------\n"
    "Major DAC 10V Gain           ********** [-3.277e+03,-2.965e+03] P lsb/v  \n"
    "Major DAC 10V Offset         ********** [+3.113e+04,+3.441e+04] P lsb    \n"
    "Major DAC 10V Linearity      ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Major DAC 10V Linearity      ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Minor DAC 10V Gain           ********** [-7.668e+05,-6.937e+05] P lsb/v  \n"
    "Minor DAC 10V Offset         ********** [+2.949e+04,+3.604e+04] P lsb    \n"
    "Minor DAC 10V Linearity      ********** [-1.600e+01,+1.600e+01] P lsb    \n"
    "Minor DAC 10V Linearity      ********** [-1.600e+01,+1.600e+01] P lsb    \n"
    "Major DAC 5V Gain            ********** [-6.554e+03,-5.929e+03] P lsb/v  \n"
    "Major DAC 5V Offset          ********** [+3.113e+04,+3.441e+04] P lsb    \n"
    "Major DAC 5V Linearity       ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Major DAC 5V Linearity       ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Minor DAC 5V Gain            ********** [-1.534e+06,-1.387e+06] P lsb/v  \n"
    "Minor DAC 5V Offset          ********** [+2.949e+04,+3.604e+04] P lsb    \n"
    "Minor DAC 5V Linearity       ********** [-1.600e+01,+1.600e+01] P lsb    \n"
    "Minor DAC 5V Linearity       ********** [-1.600e+01,+1.600e+01] P lsb    \n"
    "NEGATIVE OUTPUT TESTS ---------------------------------------------------------\n"
    "Neg Output 10V Gain          ********** [+2.965e+03,+3.277e+03] P lsb/v  \n"
    "Neg Output 10V Offset        ********** [+3.113e+04,+3.441e+04] P lsb    \n"
    "Neg Output 10V Linearity     ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "Neg Output 10V Linearity     ********** [-1.000e+00,+1.000e+00] P lsb    \n"
    "    TEST PASSED\n";

// There is no closing TEST PASSED line in this text or in the ADC one, so a wrong verdict from
// these groups shows only in the value their function returns.
const char* const ATTENUATOR_TEXT =
    "ATTENUATOR TESTS --------------------------------------------------------------\n"
    "Attenuator 0.75 Gain         ********** [+7.425e-01,+7.575e-01] P v/v    \n"
    "Attenuator 0.75 Offset       ********** [-1.000e-03,+1.000e-03] P v      \n"
    "Attenuator 0.75 Linearity    ********** [-1.000e-04,+1.000e-04] P v      \n"
    "Attenuator 0.75 Linearity    ********** [-1.000e-04,+1.000e-04] P v      \n"
    "Attenuator 0.50 Gain         ********** [+4.950e-01,+5.050e-01] P v/v    \n"
    "Attenuator 0.50 Offset       ********** [-1.000e-03,+1.000e-03] P v      \n"
    "Attenuator 0.50 Linearity    ********** [-1.000e-04,+1.000e-04] P v      \n"
    "Attenuator 0.50 Linearity    ********** [-1.000e-04,+1.000e-04] P v      \n"
    "Attenuator 0.25 Gain         ********** [+2.475e-01,+2.525e-01] P v/v    \n"
    "Attenuator 0.25 Offset       ********** [-1.000e-03,+1.000e-03] P v      \n"
    "Attenuator 0.25 Linearity    ********** [-1.000e-04,+1.000e-04] P v      \n"
    "Attenuator 0.25 Linearity    ********** [-1.000e-04,+1.000e-04] P v      \n";

// The doubled word in "ADC Low Gain Gain" is as printed: the block is "ADC Low Gain" and the
// quantity after it is "Gain", just as "Offset" and "Linearity" follow it below.
const char* const ADC_TEXT =
    "ADC TESTS ---------------------------------------------------------------------\n"
    "ADC Low Gain Gain            ********** [+1.166e+04,+1.213e+04] P lsb/v  \n"
    "ADC Low Gain Offset          ********** [-2.650e+03,+2.650e+03] P lsb    \n"
    "ADC Low Gain Linearity       ********** [-6.000e+00,+6.000e+00] P lsb    \n"
    "ADC Low Gain Linearity       ********** [-6.000e+00,+6.000e+00] P lsb    \n"
    "ADC High Gain Gain           ********** [-4.332e+06,-4.162e+06] P lsb/v  \n"
    "ADC High Gain Offset         ********** [-5.000e+03,+5.000e+03] P lsb    \n"
    "ADC High Gain Linearity      ********** [-5.000e+01,+5.000e+01] P lsb    \n"
    "ADC High Gain Linearity      ********** [-5.000e+01,+5.000e+01] P lsb    \n";

// The step group's lines show 0 or 1 exactly, so they are compared whole.
const char* const VOLTAGE_STEP_TEXT =
    "VOLTAGE STEP FUNCTION ---------------------------------------------------------\n"
    "Voltage Step Function        +0.000e+00 [-5.000e-01,+5.000e-01] P p/f    \n"
    "Voltage Step Disable Check   +0.000e+00 [-5.000e-01,+5.000e-01] P p/f    \n"
    "    TEST PASSED\n";

// A failed pass shows 1 on both lines.
const char* const VOLTAGE_STEP_FAILED_TEXT =
    "VOLTAGE STEP FUNCTION ---------------------------------------------------------\n"
    "Voltage Step Function        +1.000e+00 [-5.000e-01,+5.000e-01] F p/f    \n"
    "Voltage Step Disable Check   +1.000e+00 [-5.000e-01,+5.000e-01] F p/f    \n"
    "    TEST FAILED\n";

// One group as the tests see it: how to run it, what a healthy board makes it print once values
// are masked, and how many meter or board readings the log then holds. The name is the key that
// fault cases use to find the entry.
struct Group {
  const char* name;
  std::function<bool()> run;
  const char* text;
  int readings;
};

// The order matches that of the basic run. A change in a group's number of points or averages has
// to be carried into the last column here and into the sum checked by the basic run test.
const Group GROUPS[] = {
    {"offset DAC", run_offset_dac_tests, OFFSET_DAC_TEXT, 252},
    {"compound DAC", run_compound_dac_tests, COMPOUND_DAC_TEXT, 400},
    {"attenuator", run_attenuator_tests, ATTENUATOR_TEXT, 60},
    {"ADC", run_adc_tests, ADC_TEXT, 104},
    {"voltage step", run_voltage_step_tests, VOLTAGE_STEP_TEXT, 28},
};

// Compares by content, as the names are plain character pointers. A name that is not in the table
// yields the first entry, so a fault case must spell its group exactly as GROUPS does. The
// reference stays valid because the table lives as long as the program.
const Group& group(const char* name) {
  for (const Group& g : GROUPS) {
    if (std::string(g.name) == name) return g;
  }
  return GROUPS[0];
}

TEST(FunctionalGroups, HealthyBoardPassesEveryLineWithTheStatedReadings) {
  OpenBench bench("");
  for (const Group& g : GROUPS) {
    // All groups share one bench and one growing log, so the mark is taken anew before a group
    // runs; without it the count would include the readings of the groups before.
    std::size_t mark = bench.log_mark();
    StdoutCapture capture;
    bool passed = g.run();
    EXPECT_EQ(mask_values(capture.finish()), g.text) << g.name;
    EXPECT_TRUE(passed) << g.name;
    EXPECT_EQ(count_readings(bench.log_since(mark)), g.readings) << g.name;
  }
}

// Each fault fails exactly the lines it should: the healthy text with those lines
// (numbered from 1, the heading being 1) marked F, or the text given.
struct FaultCase {
  const char* fault;
  const char* group;
  // Left empty when text is given, since text then takes precedence.
  std::vector<int> failing_lines;
  // Needed where a failure changes the printed value as well as the letter, as in the step group,
  // whose 0 and 1 are not masked. The other cases rely on the null default.
  const char* text = nullptr;
};

TEST(FunctionalGroups, EachFaultFailsExactlyItsLines) {
  const FaultCase cases[] = {
      {"major-stuck-bit=3", "compound DAC", {4, 5, 12, 13, 21, 22}},
      {"minor-gain", "compound DAC", {6, 14}},
      {"offset-dac-gain", "offset DAC", {2, 6}},
      {"attenuator-tolerance=1", "attenuator", {2}},
      {"attenuator-tolerance=2", "attenuator", {6}},
      {"attenuator-tolerance=3", "attenuator", {10}},
      {"adc-low-gain", "ADC", {2}},
      {"adc-high-gain", "ADC", {6}},
      {"step-skip", "voltage step", {}, VOLTAGE_STEP_FAILED_TEXT},
  };
  for (const FaultCase& c : cases) {
    // A new bench per case keeps one fault from carrying over into the next.
    OpenBench bench(std::string("--fault ") + c.fault);
    const Group& g = group(c.group);
    StdoutCapture capture;
    bool passed = g.run();
    std::string expected = c.text != nullptr ? c.text : with_failures(g.text, c.failing_lines);
    EXPECT_EQ(mask_values(capture.finish()), expected) << c.fault;
    EXPECT_FALSE(passed) << c.fault;
  }
}

// The codes each sweep programs, read back from what went to the board.
TEST(FunctionalGroups, SweepsProgramTheStatedCodes) {
  OpenBench bench("");
  std::size_t mark = bench.log_mark();
  StdoutCapture capture;
  run_offset_dac_tests();
  std::vector<std::uint32_t> expected;
  // A sweep writes its first code once before the loop over the points, so 1560 appears twice in a
  // row. The points then climb by 843, from 1560 to 1560 + 843 * 74 = 63942, which makes 76 writes
  // a sweep.
  for (int sweep = 0; sweep < 2; ++sweep) {
    expected.push_back(1560);
    for (std::uint32_t i = 0; i < 75; ++i) expected.push_back(1560 + 843 * i);
  }
  // The same pattern with 31 points for each half: 17165 twice, then steps of 1040 up to 17165 +
  // 1040 * 30 = 48365.
  for (int half = 0; half < 2; ++half) {
    expected.push_back(17165);
    for (std::uint32_t i = 0; i < 31; ++i) expected.push_back(17165 + 1040 * i);
  }
  // One more write follows the last sweep and leaves the offset DAC at 0x8000. The comparison is
  // of whole vectors, so an extra, missing or reordered write fails it.
  expected.push_back(0x8000);
  EXPECT_EQ(offset_dac_codes(bench.log_since(mark)), expected);

  mark = bench.log_mark();
  run_compound_dac_tests();
  std::vector<CompoundWrite> writes = compound_dac_writes(bench.log_since(mark));
  // Fatal on a mismatch, because the loops below index by sweep and point and would otherwise read
  // past the end.
  ASSERT_EQ(writes.size(), 5u * 76u);
  for (std::size_t sweep = 0; sweep < 5; ++sweep) {
    // Sweeps count from 0 in the order of the printed blocks: 1 and 3 move the minor DAC, 2 and 3
    // use range 1, and sweep 4, the negative output, is a major sweep at range 0. The DAC that is
    // not swept must hold 0x8000 throughout.
    bool minor = sweep == 1 || sweep == 3;
    std::int32_t range = sweep == 2 || sweep == 3 ? 1 : 0;
    for (std::uint32_t i = 0; i < 76; ++i) {
      const CompoundWrite& w = writes[sweep * 76 + i];
      // Write 0 is the extra first one, so write i carries point i - 1. Writes 0 and 1 both give
      // code 0, and write 75 gives 885 * 74 = 65490, the value checked after the loops.
      std::uint32_t code = i == 0 ? 0 : 885 * (i - 1);
      EXPECT_EQ(w.range, range) << sweep << " " << i;
      EXPECT_EQ(minor ? w.minor : w.major, code) << sweep << " " << i;
      EXPECT_EQ(minor ? w.major : w.minor, 0x8000u) << sweep << " " << i;
    }
  }
  EXPECT_EQ(writes.back().major, 65490u);

  mark = bench.log_mark();
  run_attenuator_tests();
  writes = compound_dac_writes(bench.log_since(mark));
  ASSERT_EQ(writes.size(), 4u * 11u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Four sweeps of an extra first write and ten points: the remainder 0 and 1 both give 1560,
    // and 10 gives 1560 + 6935 * 9 = 63975.
    EXPECT_EQ(writes[i].major, i % 11 == 0 ? 1560u : 1560u + 6935u * static_cast<std::uint32_t>(i % 11 - 1));
  }

  mark = bench.log_mark();
  run_adc_tests();
  std::string adc_log = bench.log_since(mark);
  // For the ADC group just the top of each sweep is checked, not the whole sequence, so the
  // highest code is picked out of all the writes in this part of the log.
  std::uint32_t highest_offset = 0;
  for (std::uint32_t code : offset_dac_codes(adc_log)) highest_offset = std::max(highest_offset, code);
  std::uint32_t highest_minor = 0;
  for (const CompoundWrite& w : compound_dac_writes(adc_log)) highest_minor = std::max(highest_minor, w.minor);
  EXPECT_EQ(highest_offset, 63960u);
  EXPECT_EQ(highest_minor, 51026u);
  capture.finish();
}

// Joined in the order the groups run. The first text is made a std::string because two character
// pointers cannot be added. The pieces are constant data, so they are ready when this string is
// built at start-up.
const std::string BASIC_TEXT = std::string(OFFSET_DAC_TEXT) + COMPOUND_DAC_TEXT + ATTENUATOR_TEXT + ADC_TEXT +
                               VOLTAGE_STEP_TEXT;

TEST(BasicRun, PassesOnAHealthyBoardAndCyclesTheRelaysOnlyOnce) {
  OpenBench bench("");
  // The flag outlives a bench and a test, so it is cleared here to get the first-run behaviour
  // whatever ran before in the same process.
  hardware_config_cycled = false;
  std::size_t mark = bench.log_mark();
  StdoutCapture first;
  run_basic_tests();
  EXPECT_EQ(mask_values(first.finish()), "THE BUZZ SOUND WAS INTENDED\n" + BASIC_TEXT + "BASIC TESTING HAS PASSED\n");
  std::vector<std::uint32_t> commands = instrument_commands(bench.log_since(mark));
  ASSERT_GE(commands.size(), 206u);
  EXPECT_EQ(commands[0], static_cast<std::uint32_t>(KVS_CMND_WRITE_OFFSET_DAC));
  EXPECT_EQ(commands[1], static_cast<std::uint32_t>(KVS_CMND_WRITE_COMPOUND_DAC));
  // Entries 2 to 205 are the relay cycling: 204 configuration commands after the two DAC writes
  // and before the groups start.
  for (std::size_t i = 2; i < 206; ++i) EXPECT_EQ(commands[i], static_cast<std::uint32_t>(KVS_CMND_CONFIG_CONTROL));
  EXPECT_EQ(commands[206], static_cast<std::uint32_t>(KVS_CMND_TEST_JIG_CONTROL));

  // Same bench, with the flag as the first run left it. The notice about the buzz must be gone,
  // and the log must open with the test jig command, with no DAC writes or relay cycling ahead of
  // it.
  mark = bench.log_mark();
  StdoutCapture second;
  run_basic_tests();
  EXPECT_EQ(mask_values(second.finish()), BASIC_TEXT + "BASIC TESTING HAS PASSED\n");
  commands = instrument_commands(bench.log_since(mark));
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], static_cast<std::uint32_t>(KVS_CMND_TEST_JIG_CONTROL));
  // The sum of the groups' own counts, 844, so the basic run may neither skip a group nor add
  // readings.
  EXPECT_EQ(count_readings(bench.log_since(mark)), 252 + 400 + 60 + 104 + 28);
}

TEST(BasicRun, FailsWhenOnlyTheLastGroupFails) {
  OpenBench bench("--fault step-skip");
  // Set so that the relay notice stays out of the expected text, whichever test ran earlier. The
  // first four groups pass here, so the failing verdict can come only from the last result being
  // counted.
  hardware_config_cycled = true;
  StdoutCapture capture;
  run_basic_tests();
  EXPECT_EQ(mask_values(capture.finish()),
            std::string(OFFSET_DAC_TEXT) + COMPOUND_DAC_TEXT + ATTENUATOR_TEXT + ADC_TEXT + VOLTAGE_STEP_FAILED_TEXT +
                "BASIC TESTING HAS FAILED, BOARD MAY NEED REPAIR\n");
}

}  // namespace
