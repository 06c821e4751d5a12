// The firmware version record's five texts, by name, in the record's order: the bench
// facts tell them so, and the run record keeps them so.
#pragma once

#include <cstddef>

inline constexpr std::size_t FIRMWARE_FIELD_COUNT = 5;
inline constexpr const char* const FIRMWARE_FIELD_NAMES[FIRMWARE_FIELD_COUNT] = {
    "build_date", "build_time", "firmware", "target", "application"};
