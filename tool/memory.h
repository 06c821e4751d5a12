// Instrument memory shown and set over the link.
#pragma once

#include <cstdint>

#include "console/service_result.h"

// `count` bytes from `start`, eight to a line with their characters.
ServiceResult memory_dump(std::uint32_t start, std::uint32_t count);
ServiceResult memory_set(std::uint32_t start, std::uint32_t count, std::uint8_t value);
