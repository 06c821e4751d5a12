// A writer of pcapng captures: one section, its interface descriptions and enhanced
// packet blocks, all little-endian. Each block is assembled in memory and handed whole
// to the output (trace_output.h), so that the file always ends after a whole block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "trace/trace_output.h"

// Link types of the interfaces written here.
inline constexpr std::uint16_t LINKTYPE_USER0 = 147;
inline constexpr std::uint16_t LINKTYPE_USB_LINUX_MMAPPED = 220;

// A run of bytes that becomes part of a packet.
struct PcapngPiece {
  const void* data;
  std::size_t length;
};

class PcapngWriter {
 public:
  PcapngWriter() = default;
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // Creates (or empties) `path` through `calls` and writes the section header naming
  // `application`; with `writer_thread` the blocks are written by the output's own
  // thread (trace_output.h).
  bool open(const char* path, const TraceFileCalls& calls, const char* application, bool writer_thread);
  // Describes interface number interface_count(): its link type, the longest packet it
  // carries, its name and description.
  bool add_interface(std::uint16_t link_type, std::uint32_t snap_length, const char* name, const char* description);
  std::uint32_t interface_count() const { return interfaces_; }
  // One packet on `interface`, stamped `timestamp_us` microseconds after 1970: the
  // pieces one after another (the caller keeps them within the snap length), of a packet
  // that was `original_length` bytes long before it was cut (at least the pieces' sum).
  bool write_packet(std::uint32_t interface, std::uint64_t timestamp_us, std::uint64_t original_length,
                    std::initializer_list<PcapngPiece> pieces);
  // Writes what is pending and closes the file; false when some write failed.
  bool close();

  // The errno-style code of the failure that made a call return false.
  int error() const { return error_ != 0 ? error_ : output_.error(); }

 private:
  bool reserve(std::size_t size);
  void put(const void* data, std::size_t length);
  void put16(std::uint16_t value);
  void put32(std::uint32_t value);
  void put_option(std::uint16_t code, const void* value, std::size_t length);
  void begin_block(std::uint32_t type);
  bool end_block();  // fills in the lengths and writes the block

  TraceOutput output_;
  std::uint8_t* block_ = nullptr;  // the block being assembled
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  bool overflow_ = false;  // the block did not fit in memory
  std::uint32_t interfaces_ = 0;
  int error_ = 0;
};
