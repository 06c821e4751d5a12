// Reads a capture of the I/O trace into the steps a replay plays: each USB transfer
// (its submission and completion joined) and each meter call, in the host's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/replay/capture.h"

namespace sim::replay {

bool parse_capture(const std::uint8_t* bytes, std::size_t size, Capture* capture, CaptureProblem* problem);
bool load_capture(const std::string& path, Capture* capture, CaptureProblem* problem);

}  // namespace sim::replay
