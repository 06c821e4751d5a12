// The record of one NI-488.2 call as the trace's GPIB interface carries it (a user link
// type, so that the dissector shipped with the system decodes it). Little-endian:
//
//   offset  size  field
//        0     1  call: 1 ibdev, 2 ibclr, 3 ibwrt, 4 ibrd, 5 ibonl
//        1     1  reserved, 0
//        2     2  header size (56); the data follows it
//        4    24  the call's integer arguments, six signed 32-bit words, unused ones 0:
//                 ibdev board, pad, sad, tmo, eot, eos; ibclr ud; ibwrt and ibrd ud,
//                 count; ibonl ud, v
//       28     4  the call's result, signed (ibdev: the descriptor; the others: ibsta)
//       32     4  ibsta after the call
//       36     4  iberr after the call
//       40     8  ibcntl after the call, signed
//       48     4  the call's duration in microseconds
//       52     4  bytes of data that follow: ibwrt the bytes written, ibrd those read
#pragma once

#include <cstdint>

inline constexpr std::uint32_t GPIB_RECORD_HEADER_SIZE = 56;

enum class GpibCall : std::uint8_t { ibdev = 1, ibclr = 2, ibwrt = 3, ibrd = 4, ibonl = 5 };

struct GpibCallRecord {
  GpibCall call;
  std::int32_t arguments[6];
  std::int32_t result;
  std::int32_t ibsta;
  std::int32_t iberr;
  std::int64_t ibcntl;
  std::uint32_t duration_us;
  std::uint32_t data_length;
};

void gpib_record_header(const GpibCallRecord& record, std::uint8_t (&header)[GPIB_RECORD_HEADER_SIZE]);
