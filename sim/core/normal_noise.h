// Standard normal numbers, cheaply: the simulated ADC draws thousands of them for each
// read the host asks for, and the library's normal distribution (a logarithm and a
// square root per pair, a canonical double built from 32-bit draws) made the simulator
// dearer in CPU than the host it serves. Marsaglia and Tsang's ziggurat with 256 layers
// on xoshiro256++: one draw, a multiplication and a comparison nearly every time.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace sim {

// Blackman and Vigna's xoshiro256++, seeded through splitmix64: 64 good bits in a few
// instructions.
class Xoshiro256 {
 public:
  explicit Xoshiro256(std::uint64_t seed) {
    for (std::uint64_t& word : state_) {
      std::uint64_t z = (seed += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t operator()() {
    std::uint64_t result = rotl(state_[0] + state_[3], 23) + state_[0];
    std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

class NormalNoise {
 public:
  explicit NormalNoise(std::uint64_t seed);

  double next() {
    for (;;) {
      std::uint64_t bits = engine_();
      std::size_t layer = bits & 0xFF;
      double u = 2.0 * to_unit(bits) - 1.0;  // (-1, 1), from bits the layer does not use
      double x = u * width_[layer];
      if (std::fabs(x) < width_[layer + 1]) return x;  // inside the layer's rectangle below the curve
      if (layer == 0) return tail(u);
      if (height_[layer + 1] + (height_[layer] - height_[layer + 1]) * to_unit(engine_()) < density(x)) return x;
    }
  }

 private:
  static constexpr double R = 3.6541528853610088;   // where the base layer's tail begins
  static constexpr double V = 0.00492867323399;     // area of each layer

  static double density(double x) { return std::exp(-0.5 * x * x); }
  static double to_unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }  // [0, 1)
  double open_unit() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }  // (0, 1)
  double tail(double u);

  Xoshiro256 engine_;
  std::array<double, 257> width_{};   // right edge of each layer, from the base up
  std::array<double, 257> height_{};  // the density there
};

inline NormalNoise::NormalNoise(std::uint64_t seed) : engine_(seed) {
  width_[0] = V / density(R);  // the base layer with its tail, as a rectangle of area V
  width_[1] = R;
  for (std::size_t i = 1; i < 255; ++i) width_[i + 1] = std::sqrt(-2.0 * std::log(V / width_[i] + density(width_[i])));
  width_[256] = 0.0;
  for (std::size_t i = 0; i < 257; ++i) height_[i] = density(width_[i]);
}

// Beyond R, by Marsaglia's method for the normal tail.
inline double NormalNoise::tail(double u) {
  double x = 0.0;
  double y = 0.0;
  do {
    x = std::log(open_unit()) / R;
    y = std::log(open_unit());
  } while (-2.0 * y < x * x);
  return u < 0.0 ? x - R : R - x;
}

}  // namespace sim
