// Stores a value's low `bytes` bytes at `at`, least significant first.
#pragma once

#include <cstdint>

inline void put_le(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
