/*
 * Lays a GPIB call out field by field at fixed little-endian offsets, so that neither the struct's
 * padding nor the host's byte order reaches the capture.
 */
#include "trace/gpib_record.h"

#include <cstring>

#include "trace/little_endian.h"

namespace {

// Widening to 64 bits extends the sign, so -1 stored in 4 bytes becomes FF FF FF FF.
void put_signed(std::uint8_t* at, std::int64_t value, int bytes) { put_le(at, static_cast<std::uint64_t>(value), bytes); }

}  // namespace

void gpib_record_header(const GpibCallRecord& record, std::uint8_t (&header)[GPIB_RECORD_HEADER_SIZE]) {
  std::memset(header, 0, sizeof header);
  header[0] = static_cast<std::uint8_t>(record.call);
  put_le(header + 2, GPIB_RECORD_HEADER_SIZE, 2);
  for (int i = 0; i < 6; ++i) put_signed(header + 4 + 4 * i, record.arguments[i], 4);
  put_signed(header + 28, record.result, 4);
  put_signed(header + 32, record.ibsta, 4);
  put_signed(header + 36, record.iberr, 4);
  put_signed(header + 40, record.ibcntl, 8);
  put_le(header + 48, record.duration_us, 4);
  put_le(header + 52, record.data_length, 4);
}
