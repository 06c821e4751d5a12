// The record of one call to the voltmeter as the trace's meter interface carries it (a
// user link type, so that the dissector shipped with the system decodes it): an NI-488.2
// call, or a call of a stream transport (an LXI socket, a USBTMC device). Little-endian:
//
//   offset  size  field
//        0     1  call: 1 ibdev, 2 ibclr, 3 ibwrt, 4 ibrd, 5 ibonl; streams: 6 open,
//                 7 clear, 8 send, 9 receive, 10 close
//        1     1  reserved, 0
//        2     2  header size (56); the data follows it
//        4    24  the call's integer arguments, six signed 32-bit words, unused ones 0:
//                 ibdev board, pad, sad, tmo, eot, eos; ibclr ud; ibwrt and ibrd ud,
//                 count; ibonl ud, v; streams: the transport (1 tcpip, 2 usbtmc) and
//                 for send the count, for receive the capacity
//       28     4  the call's result, signed (ibdev: the descriptor; the others: ibsta;
//                 streams: 0, or why the call failed (StreamOutcome))
//       32     4  ibsta after the call (streams: 0)
//       36     4  iberr after the call (streams: 0)
//       40     8  ibcntl after the call, signed (streams: the bytes sent or stored)
//       48     4  the call's duration in microseconds
//       52     4  bytes of data that follow: ibwrt the bytes written, ibrd those read
#pragma once

#include <cstdint>

inline constexpr std::uint32_t GPIB_RECORD_HEADER_SIZE = 56;

enum class GpibCall : std::uint8_t {
  ibdev = 1,
  ibclr = 2,
  ibwrt = 3,
  ibrd = 4,
  ibonl = 5,
  stream_open = 6,  // its data: the meter's URL
  stream_clear = 7,
  stream_send = 8,     // its data: the message sent
  stream_receive = 9,  // its data: the reply stored, without its line feed
  stream_close = 10,
};

// The stream transports, as a stream record's first argument.
enum class StreamKind : std::int32_t { tcpip = 1, usbtmc = 2 };
// Why a stream call failed, as its record's result (the platform's meter results).
enum class StreamOutcome : std::int32_t {
  ok = 0,
  refused = 1,
  timed_out = 2,
  no_host = 3,
  no_device = 4,
  closed = 5,
  unsupported = 6,
  failed = 7,
  bad_address = 8,     // the URL did not name a host or a device
  not_connected = 9,   // no session was open
};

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
