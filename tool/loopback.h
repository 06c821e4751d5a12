// The loopback test: packets of pseudo-random bytes out to the board and back, each
// transfer timed on its own, with a statistics screen refreshed every cycle.
#pragma once

#include <cstdint>

#include "console/service_result.h"

// Packets of `size` bytes (random sizes below `size` in `random_mode`), `loops` cycles
// or, with 0, until a key is pressed.
ServiceResult run_loopback(bool random_mode, std::uint32_t size, std::uint32_t loops);
