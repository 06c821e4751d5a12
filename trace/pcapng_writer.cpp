/*
 * Builds pcapng blocks and hands them whole to a TraceOutput. The section header and interface
 * descriptions are assembled piece by piece in `block_`, between begin_block and end_block, while
 * packets are laid out directly in memory claimed from the output. A capture needs open first,
 * then add_interface, then write_packet, because packets name their interface by its position in
 * the file.
 */
#include "trace/pcapng_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "trace/little_endian.h"

namespace {

constexpr std::uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
constexpr std::uint32_t INTERFACE_DESCRIPTION_BLOCK = 1;
constexpr std::uint32_t ENHANCED_PACKET_BLOCK = 6;
constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;

constexpr std::uint16_t OPT_ENDOFOPT = 0;
constexpr std::uint16_t SHB_USERAPPL = 4;
constexpr std::uint16_t IF_NAME = 2;
constexpr std::uint16_t IF_DESCRIPTION = 3;
constexpr std::uint16_t IF_TSRESOL = 9;
constexpr std::uint8_t MICROSECONDS = 6;  // if_tsresol: 10^-6 s, pcapng's default, said outright

// Rounds up to a multiple of four, as pcapng aligns options and packet data: 5 becomes 8, 8 stays
// 8.
constexpr std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

}  // namespace

PcapngWriter::~PcapngWriter() {
  close();
  std::free(block_);
}

bool PcapngWriter::open(const char* path, const TraceFileCalls& calls, const char* application,
                        bool writer_thread) {
  close();
  error_ = 0;
  if (!output_.open(path, calls, writer_thread)) return false;
  begin_block(SECTION_HEADER_BLOCK);
  put32(BYTE_ORDER_MAGIC);
  put16(1);  // version 1.0
  put16(0);
  put32(0xFFFFFFFFu);  // section length not given
  put32(0xFFFFFFFFu);
  put_option(SHB_USERAPPL, application, std::strlen(application));
  put_option(OPT_ENDOFOPT, nullptr, 0);
  return end_block();
}

bool PcapngWriter::add_interface(std::uint16_t link_type, std::uint32_t snap_length, const char* name,
                                 const char* description) {
  begin_block(INTERFACE_DESCRIPTION_BLOCK);
  put16(link_type);
  put16(0);
  put32(snap_length);
  put_option(IF_NAME, name, std::strlen(name));
  put_option(IF_DESCRIPTION, description, std::strlen(description));
  put_option(IF_TSRESOL, &MICROSECONDS, 1);
  put_option(OPT_ENDOFOPT, nullptr, 0);
  if (!end_block()) return false;
  // Counted only once its block was handed over, since readers number interfaces by the order of
  // their blocks.
  ++interfaces_;
  return true;
}

// Built in place in the output's memory: the packet's data is copied once, each header
// field is one store, and the padding is cleared by one store ahead of the data.
bool PcapngWriter::write_packet(std::uint32_t interface, std::uint64_t timestamp_us, std::uint64_t original_length,
                                std::initializer_list<PcapngPiece> pieces) {
  std::size_t length = 0;
  for (const PcapngPiece& piece : pieces) length += piece.length;
  // Keeps `total`, which adds 32 bytes of framing and up to 3 of padding, within its 32-bit
  // fields.
  if (length > 0xFFFF0000u) {
    error_ = EFBIG;
    return false;
  }
  constexpr std::size_t FIXED = 28;  // type, length, interface, time stamp, two lengths
  const std::size_t total = FIXED + padded(length) + 4;
  // With a writer thread, a successful claim leaves the output's mutex locked until commit, so
  // nothing between the two may return early or call the output.
  std::uint8_t* block = output_.claim(total);
  if (block == nullptr) return false;
  put_le(block, ENHANCED_PACKET_BLOCK, 4);
  put_le(block + 4, total, 4);
  put_le(block + 8, interface, 4);
  put_le(block + 12, timestamp_us >> 32, 4);
  put_le(block + 16, timestamp_us & 0xFFFFFFFFu, 4);
  put_le(block + 20, length, 4);  // captured
  put_le(block + 24, std::clamp<std::uint64_t>(original_length, length, 0xFFFFFFFFu), 4);
  // For 69 bytes of data, padded to 72, this clears data bytes 68 to 71 and the copying below then
  // overwrites byte 68, so it must come first.
  if (padded(length) != length) put_le(block + FIXED + padded(length) - 4, 0, 4);
  std::uint8_t* at = block + FIXED;
  for (const PcapngPiece& piece : pieces) {
    if (piece.length != 0) std::memcpy(at, piece.data, piece.length);
    at += piece.length;
  }
  put_le(block + total - 4, total, 4);
  return output_.commit(total);
}

bool PcapngWriter::close() {
  interfaces_ = 0;
  return output_.close();
}

// Doubles from 4096: with 4090 bytes used, 10 more lead to 8192. After a failed growth the old
// block stays valid, and later puts are dropped until begin_block clears `overflow_`.
bool PcapngWriter::reserve(std::size_t size) {
  if (overflow_) return false;
  if (used_ + size <= capacity_) return true;
  std::size_t wanted = capacity_ == 0 ? 4096 : capacity_;
  while (wanted < used_ + size) wanted *= 2;
  void* grown = std::realloc(block_, wanted);
  if (grown == nullptr) {
    overflow_ = true;
    return false;
  }
  block_ = static_cast<std::uint8_t*>(grown);
  capacity_ = wanted;
  return true;
}

void PcapngWriter::put(const void* data, std::size_t length) {
  if (length == 0 || !reserve(length)) return;
  std::memcpy(block_ + used_, data, length);
  used_ += length;
}

void PcapngWriter::put16(std::uint16_t value) {
  std::uint8_t bytes[2];
  put_le(bytes, value, 2);
  put(bytes, sizeof bytes);
}

void PcapngWriter::put32(std::uint32_t value) {
  std::uint8_t bytes[4];
  put_le(bytes, value, 4);
  put(bytes, sizeof bytes);
}

// The length field holds the unpadded size: IF_TSRESOL's single byte takes 4 + 1 + 3 = 8 bytes
// with length 1. The end option passes null with length 0, which put skips.
void PcapngWriter::put_option(std::uint16_t code, const void* value, std::size_t length) {
  static constexpr std::uint8_t ZEROS[4] = {};
  put16(code);
  put16(static_cast<std::uint16_t>(length));
  put(value, length);
  put(ZEROS, padded(length) - length);
}

void PcapngWriter::begin_block(std::uint32_t type) {
  used_ = 0;
  overflow_ = false;
  put32(type);
  put32(0);  // total length, filled in by end_block
}

bool PcapngWriter::end_block() {
  put32(0);  // the closing copy of the total length
  // The puts report nothing themselves, so running out of memory anywhere in the block surfaces
  // here, before any of it is written.
  if (overflow_) {
    error_ = ENOMEM;
    return false;
  }
  const std::uint32_t total = static_cast<std::uint32_t>(used_);
  put_le(block_ + 4, total, 4);
  put_le(block_ + used_ - 4, total, 4);
  return output_.append(block_, used_);
}
