// Values in the capture's byte order, least significant byte first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Stores a value's low `bytes` bytes at `at`. On a little-endian host they are the
// value's first bytes in memory: with `bytes` known where it is inlined, one store.
inline void put_le(std::uint8_t* at, std::uint64_t value, int bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, static_cast<std::size_t>(bytes));
  } else {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The value of the `bytes` bytes at `at`, least significant first (what put_le stores).
inline std::uint64_t get_le(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}
