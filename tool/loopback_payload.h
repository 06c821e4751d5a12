// The loopback packets' pseudo-random bytes: the C standard's portable rand() formula,
// kept per test (the library's rand() takes a lock on every call, and 4096 locked calls
// a packet cost more than the transfers being measured), filled with the widest steps
// the processor has.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t LCG_A = 1103515245u;
inline constexpr std::uint32_t LCG_C = 12345u;

// How the packets' bytes are made: the fastest steps the processor has, or only the
// narrower ones (to check each against the plain formula).
enum LoopbackFill { LOOPBACK_FILL_BEST, LOOPBACK_FILL_SSE2, LOOPBACK_FILL_PLAIN };

// The low bytes of `count` draws of the portable rand() formula from `*state`, in order;
// `*state` is left at the last draw.
void loopback_fill(std::uint32_t* state, std::uint8_t* bytes, std::uint32_t count, LoopbackFill how);

struct PayloadGenerator {
  std::uint32_t state;
  // One draw of rand(): 15 bits.
  std::uint32_t draw() {
    state = state * LCG_A + LCG_C;
    return (state >> 16) & 0x7FFF;
  }
  void fill(std::uint8_t* bytes, std::uint32_t count) { loopback_fill(&state, bytes, count, LOOPBACK_FILL_BEST); }
};
