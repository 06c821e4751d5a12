/*
 * Walks a pcapng file block by block and hands each packet to the caller's sink. read_block checks
 * a block's framing before the function for its type reads the body. A section header empties the
 * interface table, interface descriptions fill it, and packets look up their link type and time
 * unit in it, so a description must precede its packets. The first fault is written to problem and
 * ends the walk. Nothing is copied: a packet's data point into the caller's bytes.
 */
#include "sim/replay/pcapng_reader.h"

#include <string>
#include <vector>

#include "trace/little_endian.h"

namespace sim::replay {

namespace {

// Reads the same in either byte order, so a section is recognised before its byte order is known.
constexpr std::uint32_t SECTION_HEADER = 0x0A0D0D0A;
constexpr std::uint32_t INTERFACE_DESCRIPTION = 1;
constexpr std::uint32_t ENHANCED_PACKET = 6;
constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr std::uint32_t BYTE_ORDER_SWAPPED = 0x4D3C2B1A;
constexpr std::uint16_t OPTION_END = 0;
constexpr std::uint16_t OPTION_TIMESTAMP_RESOLUTION = 9;

std::uint32_t word(const std::uint8_t* at) { return static_cast<std::uint32_t>(get_le(at, 4)); }

std::uint16_t half(const std::uint8_t* at) { return static_cast<std::uint16_t>(get_le(at, 2)); }

struct Interface {
  std::uint16_t link_type;
  std::uint64_t units_per_second;  // of its time stamps
};

struct Reader {
  const std::uint8_t* bytes;
  std::size_t size;
  // A packet names its interface by its index here, so the order of the descriptions counts.
  std::vector<Interface> interfaces;  // of the current section
  PacketSink sink;
  std::uint32_t packets;  // handed on so far
  CaptureProblem* problem;

  bool fail(CaptureError error, const std::string& text) {
    *problem = {error, text};
    return false;
  }
};

// An interface's options: only its time-stamp resolution matters here.
bool read_resolution(Reader& r, const std::uint8_t* at, const std::uint8_t* end, std::uint64_t* units,
                     std::size_t offset) {
  *units = 1000000;
  // The list may end with an end option or simply with the block, so fewer than four bytes left is
  // no fault.
  while (end - at >= 4) {
    const std::uint16_t code = half(at);
    const std::uint16_t length = half(at + 2);
    at += 4;
    if (code == OPTION_END) return true;
    // Values are padded to four bytes: a length of 5 takes up 8, a length of 8 stays 8. The padded
    // size must fit before the value is read.
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
    if (static_cast<std::size_t>(end - at) < padded) {
      return r.fail(CaptureError::corrupt, "interface options overrun their block at byte " + std::to_string(offset));
    }
    if (code == OPTION_TIMESTAMP_RESOLUTION && length >= 1) {
      const std::uint8_t resolution = at[0];
      // With the high bit set the resolution is a power of two, otherwise a power of ten. Only
      // powers from 0 to 9 are taken: 6 gives 1000000 units a second, 9 gives 1000000000.
      if ((resolution & 0x80) != 0 || resolution > 9) {
        return r.fail(CaptureError::not_replayable,
                      "time stamps of an unsupported resolution at byte " + std::to_string(offset));
      }
      *units = 1;
      for (int i = 0; i < resolution; ++i) *units *= 10;
    }
    at += padded;
  }
  return true;
}

bool read_section(Reader& r, const std::uint8_t* body, std::size_t length, std::size_t offset) {
  if (length < 16) return r.fail(CaptureError::corrupt, "short section header at byte " + std::to_string(offset));
  const std::uint32_t magic = word(body);
  if (magic == BYTE_ORDER_SWAPPED) {
    return r.fail(CaptureError::not_replayable, "a big-endian section at byte " + std::to_string(offset));
  }
  if (magic != BYTE_ORDER_MAGIC) return r.fail(CaptureError::corrupt, "bad byte-order magic at byte " + std::to_string(offset));
  // Interfaces are numbered afresh in each section, while the packet count runs on through the
  // whole file.
  r.interfaces.clear();
  return true;
}

bool read_interface(Reader& r, const std::uint8_t* body, std::size_t length, std::size_t offset) {
  if (length < 8) return r.fail(CaptureError::corrupt, "short interface description at byte " + std::to_string(offset));
  Interface interface{half(body), 1000000};
  if (!read_resolution(r, body + 8, body + length, &interface.units_per_second, offset)) return false;
  r.interfaces.push_back(interface);
  return true;
}

bool read_packet(Reader& r, const std::uint8_t* body, std::size_t length, std::size_t offset) {
  if (length < 20) return r.fail(CaptureError::corrupt, "short packet block at byte " + std::to_string(offset));
  const std::uint32_t interface = word(body);
  const std::uint32_t captured = word(body + 12);
  // Worked out before the checks so that their messages can name the packet; the count itself
  // moves on only when the packet is handed over.
  const std::uint32_t number = r.packets + 1;
  if (interface >= r.interfaces.size()) {
    return r.fail(CaptureError::corrupt, "packet " + std::to_string(number) + " names interface " +
                                             std::to_string(interface) + ", which is not described");
  }
  // The length is at least 20 here, so the subtraction cannot wrap: a body of 84 bytes holds at
  // most 64 of packet data.
  if (captured > length - 20) {
    return r.fail(CaptureError::corrupt, "packet " + std::to_string(number) + " overruns its block at byte " +
                                             std::to_string(offset));
  }
  const Interface& described = r.interfaces[interface];
  // The upper half of the stamp comes first, though each half is little-endian.
  const std::uint64_t stamp = static_cast<std::uint64_t>(word(body + 4)) << 32 | word(body + 8);
  PcapngPacket packet;
  packet.number = number;
  packet.link_type = described.link_type;
  // Both divisions of the units are exact, as they are powers of ten. Nanosecond stamps are
  // divided by 1000, dropping the rest (1999 becomes 1), and millisecond stamps are multiplied by
  // 1000.
  packet.timestamp_us = described.units_per_second >= 1000000 ? stamp / (described.units_per_second / 1000000)
                                                               : stamp * (1000000 / described.units_per_second);
  packet.length = captured;
  packet.original_length = word(body + 16);
  packet.data = body + 20;
  r.packets = number;
  r.sink.take(r.sink.context, packet);
  return true;
}

bool read_block(Reader& r, std::size_t offset, std::size_t* next) {
  if (r.size - offset < 12) return r.fail(CaptureError::truncated, "truncated block at byte " + std::to_string(offset));
  const std::uint8_t* at = r.bytes + offset;
  const std::uint32_t type = word(at);
  const std::uint32_t total = word(at + 4);
  // The type and the two copies of the length take 12 bytes. Refusing less keeps the body length
  // from wrapping and makes each step of the walk move forward.
  if (total < 12 || total % 4 != 0) {
    return r.fail(CaptureError::corrupt, "block at byte " + std::to_string(offset) + " has length " + std::to_string(total));
  }
  if (total > r.size - offset) return r.fail(CaptureError::truncated, "truncated block at byte " + std::to_string(offset));
  // The length stands at both ends of a block. The closing copy is read only once the whole block
  // is known to lie within the file.
  if (word(at + total - 4) != total) {
    return r.fail(CaptureError::corrupt, "block at byte " + std::to_string(offset) + " ends with another length");
  }
  *next = offset + total;
  const std::uint8_t* body = at + 8;
  const std::size_t length = total - 12;
  if (type == SECTION_HEADER) return read_section(r, body, length, offset);
  if (offset == 0) return r.fail(CaptureError::not_pcapng, "not a pcapng capture");
  if (type == INTERFACE_DESCRIPTION) return read_interface(r, body, length, offset);
  if (type == ENHANCED_PACKET) return read_packet(r, body, length, offset);
  return true;  // statistics, names, comments: nothing the replay needs
}

}  // namespace

bool read_pcapng(const std::uint8_t* bytes, std::size_t size, PacketSink sink, CaptureProblem* problem) {
  Reader reader{bytes, size, {}, sink, 0, problem};
  if (size < 4 || word(bytes) != SECTION_HEADER) return reader.fail(CaptureError::not_pcapng, "not a pcapng capture");
  for (std::size_t offset = 0; offset < size;) {
    // The offset also goes in by value, so messages still name the block's start after the next
    // offset has been stored.
    if (!read_block(reader, offset, &offset)) return false;
  }
  return true;
}

}  // namespace sim::replay
