// Reads the packets of a little-endian pcapng capture (one or more sections, their
// interface descriptions and enhanced packet blocks; other blocks are passed over). Every
// length is checked against what is there: a cut or damaged file gives a problem, never
// a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/replay/capture.h"

namespace sim::replay {

struct PcapngPacket {
  std::uint32_t number = 0;  // from 1, in file order
  std::uint16_t link_type = 0;
  std::uint64_t timestamp_us = 0;
  std::uint32_t original_length = 0;
  const std::uint8_t* data = nullptr;  // into the buffer read
  std::uint32_t length = 0;            // bytes captured
};

// What takes each packet as it is read, in file order.
struct PacketSink {
  void* context;
  void (*take)(void* context, const PcapngPacket& packet);
};

// Hands `sink` the packets of `bytes`, from the first; false with `problem` filled when
// the capture is not whole (the packets before the fault were handed on).
bool read_pcapng(const std::uint8_t* bytes, std::size_t size, PacketSink sink, CaptureProblem* problem);

}  // namespace sim::replay
