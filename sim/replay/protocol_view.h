// How the replay reads the host's side of the exchanges: what the next OUT transfer on a
// board is (a command block, an instrument command's parameter block, a loopback packet,
// memory data, an answer to the instrument's IO request), followed from the transfers
// so far, and a line of text for a transfer or a meter call as the report prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/gpib/gpib_protocol.h"
#include "sim/replay/capture.h"

namespace sim::replay {

enum class Expect : std::uint8_t { block, parameters, loopback, memory_data };

struct BoardContext {
  Expect expect = Expect::block;
  std::uint32_t command = 0;     // the last command block's command, parameter and length
  std::uint32_t param = 0;
  std::uint32_t length = 0;
  std::uint32_t io_request = 0;  // the instrument's IO request being answered; 0: none
};

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint32_t USB_LOOPBACK = 4;
inline constexpr std::uint32_t USB_BENCH_SOURCE = 21;
inline constexpr std::uint32_t INSTRUMENT_SET_CLOCK = 22;
inline constexpr std::uint32_t LOOPBACK_MORE = 1u << 24;

std::uint32_t word_at(ByteView bytes, std::size_t offset);  // 0 past the end

// The context after the host sent `frame`, and after the board sent `frame`.
void note_out(BoardContext& context, ByteView frame);
void note_in(BoardContext& context, ByteView frame);

// One line for an OUT transfer in `context`.
std::string describe_out(const BoardContext& context, ByteView frame);
// One line for a meter call of the capture, and for a request of the host's.
std::string describe_meter_step(const Step& step);
std::string describe_meter_request(const simgpib::Request& request, const std::string& payload);

}  // namespace sim::replay
