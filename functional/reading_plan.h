// What a functional test group is due to read, told with its group's events: blocks of
// readings, each predicted from the meter set-up it is taken with.
#pragma once

#include <cstdint>
#include <iterator>  // std::size, for the plans

#include "dmm/dmm.h"
#include "events/run_events.h"

// The mains frequency the integration time is predicted with; on a bench with another
// the measured rate soon corrects the estimate.
inline constexpr double MAINS_HZ = 50.0;

// `count` readings taken with `setup`: its integration time and trigger delay each.
constexpr ReadingBlock readings_with(std::int64_t count, const DmmSetup& setup) {
  return {count, setup.nplc / MAINS_HZ + setup.delay};
}

struct ReadingPlan {
  const ReadingBlock* blocks;
  int block_count;
};

template <std::size_t N>
constexpr ReadingPlan plan_of(const ReadingBlock (&blocks)[N]) {
  return {blocks, static_cast<int>(N)};
}

// A group of the run while it is in scope: its name in the record, the words shown for
// it and its plan.
class RunGroup {
 public:
  RunGroup(const char* name, const char* title, const ReadingPlan& plan) {
    events_group_begin(name, title, plan.blocks, plan.block_count);
  }
  ~RunGroup() { events_group_end(); }
  RunGroup(const RunGroup&) = delete;
  RunGroup& operator=(const RunGroup&) = delete;
};

// The basic groups' plans, each beside the group's own constants.
extern const ReadingPlan OFFSET_DAC_READINGS;
extern const ReadingPlan COMPOUND_DAC_READINGS;
extern const ReadingPlan ATTENUATOR_READINGS;
extern const ReadingPlan ADC_READINGS;
extern const ReadingPlan VOLTAGE_STEP_READINGS;
// The output voltage tests' readings for `selector`.
ReadingPlan output_voltage_readings(int selector);
