// The simulator's normal noise: how often its numbers fall in each interval, against the
// standard normal distribution, from the centre to beyond the ziggurat's base layer
// (3.654), where its numbers come from the tail method instead of the layers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/core/normal_noise.h"

namespace {

double below(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

struct Interval {
  double low;
  double high;
};

constexpr double INF = std::numeric_limits<double>::infinity();
const Interval INTERVALS[] = {
    {-INF, -3.6541528853610088}, {-3.6541528853610088, -3.0}, {-3.0, -2.0}, {-2.0, -1.0}, {-1.0, -0.25},
    {-0.25, 0.0}, {0.0, 0.25}, {0.25, 1.0}, {1.0, 2.0}, {2.0, 3.0}, {3.0, 3.6541528853610088},
    {3.6541528853610088, 3.8}, {3.8, 4.0}, {4.0, 4.5}, {4.5, INF},
};

TEST(NormalNoise, FallsInEachIntervalAsOftenAsTheNormalDistribution) {
  constexpr long DRAWS = 4'000'000;
  sim::NormalNoise noise(1);
  long counts[std::size(INTERVALS)] = {};
  double sum = 0.0;
  double squares = 0.0;
  for (long i = 0; i < DRAWS; ++i) {
    double x = noise.next();
    sum += x;
    squares += x * x;
    for (std::size_t k = 0; k < std::size(INTERVALS); ++k) {
      if (x >= INTERVALS[k].low && x < INTERVALS[k].high) ++counts[k];
    }
  }
  for (std::size_t k = 0; k < std::size(INTERVALS); ++k) {
    double p = below(INTERVALS[k].high) - below(INTERVALS[k].low);
    double expected = p * DRAWS;
    double sigma = std::sqrt(DRAWS * p * (1.0 - p));
    EXPECT_NEAR(static_cast<double>(counts[k]), expected, 5.0 * sigma + 1.0)
        << "[" << INTERVALS[k].low << ", " << INTERVALS[k].high << ")";
  }
  EXPECT_NEAR(sum / DRAWS, 0.0, 5.0 / std::sqrt(DRAWS));
  EXPECT_NEAR(squares / DRAWS, 1.0, 5.0 * std::sqrt(2.0 / DRAWS));
}

}  // namespace
