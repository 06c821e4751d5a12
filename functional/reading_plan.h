// What a functional test group is due to read, for the progress line: blocks of
// readings, each predicted from the meter set-up it is taken with.
#pragma once

#include <cstdint>
#include <iterator>  // std::size, for the plans

#include "dmm/dmm.h"
#include "progress/progress.h"

// The mains frequency the integration time is predicted with; on a bench with another
// the measured rate soon corrects the estimate.
inline constexpr double MAINS_HZ = 50.0;

// `count` readings taken with `setup`: its integration time and trigger delay each.
constexpr ProgressBlock readings_with(std::int64_t count, const DmmSetup& setup) {
  return {count, setup.nplc / MAINS_HZ + setup.delay};
}

struct ReadingPlan {
  const ProgressBlock* blocks;
  int block_count;
};

template <std::size_t N>
constexpr ReadingPlan plan_of(const ProgressBlock (&blocks)[N]) {
  return {blocks, static_cast<int>(N)};
}

// A run of readings on the progress line while it is in scope.
class ReadingProgress : public ProgressTask {
 public:
  ReadingProgress(const char* name, const ReadingPlan& plan)
      : ProgressTask(name, plan.blocks, plan.block_count, "readings") {}
};

// The basic groups' plans, each beside the group's own constants.
extern const ReadingPlan OFFSET_DAC_READINGS;
extern const ReadingPlan COMPOUND_DAC_READINGS;
extern const ReadingPlan ATTENUATOR_READINGS;
extern const ReadingPlan ADC_READINGS;
extern const ReadingPlan VOLTAGE_STEP_READINGS;
// The output voltage tests' readings for `selector`.
ReadingPlan output_voltage_readings(int selector);
