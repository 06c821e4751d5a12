// How the simulator's GPIB library reaches its GPIB bus: one connection per device
// descriptor, to the Unix stream socket named by BENCHSIM_GPIB_SOCKET (libbenchsim-gpib)
// or the byte-mode named pipe named by BENCHSIM_GPIB_PIPE (GPIB-32.DLL). Every call is one
// request and one reply, each a fixed header in host byte order and `length` bytes.
#pragma once

#include <cstdint>

namespace simgpib {

inline constexpr const char* SOCKET_VARIABLE = "BENCHSIM_GPIB_SOCKET";
inline constexpr const char* PIPE_VARIABLE = "BENCHSIM_GPIB_PIPE";

// Largest payload either side accepts; larger writes are sent in pieces.
inline constexpr std::uint32_t MAX_PAYLOAD = 64 * 1024;

enum Op : std::uint32_t {
  OP_OPEN = 1,    // args: board, pad, sad, tmo, eot, eos
  OP_CLEAR = 2,   // no args
  OP_WRITE = 3,   // args[0]: 1 when the last byte of the payload ends the message (EOI)
  OP_READ = 4,    // args[0]: the most bytes to read
  OP_ONLINE = 5,  // args[0]: v
};

struct Request {
  std::uint32_t op;
  std::int32_t args[6];
  std::uint32_t length;  // payload bytes that follow
};

struct Reply {
  std::int32_t ibsta;
  std::int32_t iberr;
  std::int64_t ibcntl;
  std::uint32_t length;  // data bytes that follow
  std::uint32_t reserved;
};

// ibsta bits (device calls).
inline constexpr std::int32_t ERR = 0x8000;
inline constexpr std::int32_t TIMO = 0x4000;
inline constexpr std::int32_t END = 0x2000;
inline constexpr std::int32_t RQS = 0x0800;
inline constexpr std::int32_t CMPL = 0x0100;

// iberr codes.
inline constexpr std::int32_t EDVR = 0;
inline constexpr std::int32_t ENOL = 2;
inline constexpr std::int32_t EARG = 4;
inline constexpr std::int32_t EABO = 6;
inline constexpr std::int32_t ENEB = 7;
inline constexpr std::int32_t EBUS = 14;

}  // namespace simgpib
