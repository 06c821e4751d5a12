/*
 * Turns host file, console and voltmeter calls into USB blocks and waits for the host's answers.
 * Calls are synchronous on the firmware thread: a request goes out, then its data if there are
 * some, and await skips other blocks until the matching code arrives. Requests are sent as
 * non-replies, which exempts them from the short-reply and zero-reply faults but not from silence.
 * When the link closes, waiting calls return their failure value.
 */
#include "sim/core/host_io.h"

#include <cmath>
#include <cstring>

namespace sim {

namespace {

enum : std::uint32_t {
  STOP = 8,
  FILE_OPEN = 9,
  FILE_CLOSE = 10,
  FILE_READ = 11,
  FILE_READ_REPLY = 12,
  FILE_WRITE = 13,
  FILE_WRITE_REPLY = 14,
  FILE_SEEK_REPLY = 18,
  FILE_OPEN_REPLY = 19,
  VOLTMETER_READ = 20,
};

}  // namespace

bool HostIo::request(const UsbBlock& block, std::uint32_t reply_code, UsbBlock& reply) {
  link_.send_block(block, false);
  return await(reply_code, reply);
}

bool HostIo::await(std::uint32_t reply_code, UsbBlock& reply) {
  // The host answers requests in order; anything else in between is not for us.
  while (link_.receive_block(reply)) {
    if (reply.command == reply_code) return true;
    link_.board().log().event(link_.board().index(), "unexpected block " + std::to_string(reply.command) +
                                                         " while waiting for " + std::to_string(reply_code));
  }
  return false;
}

std::uint32_t HostIo::open(const std::string& name, std::uint32_t mode) {
  // Mode word, name and a zero terminator: a 23-character name makes a block of 28 bytes.
  Frame info(4 + name.size() + 1, 0);
  for (int i = 0; i < 4; ++i) info[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mode >> (8 * i));
  std::memcpy(info.data() + 4, name.data(), name.size());
  link_.send_block({FILE_OPEN, 0, static_cast<std::uint32_t>(info.size())}, false);
  link_.send(info.data(), info.size(), false);
  UsbBlock reply;
  return await(FILE_OPEN_REPLY, reply) ? reply.param : 0;
}

void HostIo::close(std::uint32_t handle) { link_.send_block({FILE_CLOSE, handle, 0}, false); }

bool HostIo::read(std::uint32_t handle, std::uint32_t count, std::string& data, std::int32_t* result) {
  data.clear();
  // Set before the request, so -1 remains when no reply comes.
  if (result != nullptr) *result = -1;
  UsbBlock reply;
  if (!request({FILE_READ, handle, count}, FILE_READ_REPLY, reply)) return false;
  if (result != nullptr) *result = static_cast<std::int32_t>(reply.param);
  // With no data announced, waiting for a transfer would swallow the host's next command.
  if (reply.length == 0) return true;
  Frame bytes;
  if (!link_.receive_bytes(reply.length, bytes)) return false;
  data.assign(bytes.begin(), bytes.end());
  return true;
}

std::int32_t HostIo::write(std::uint32_t handle, const std::string& data) {
  link_.send_block({FILE_WRITE, handle, static_cast<std::uint32_t>(data.size())}, false);
  // An empty write announces length 0 and sends no data transfer, though its reply is still
  // awaited.
  if (!data.empty()) link_.send(data.data(), data.size(), false);
  UsbBlock reply;
  return await(FILE_WRITE_REPLY, reply) ? static_cast<std::int32_t>(reply.param) : -1;
}

std::int64_t HostIo::seek(std::uint32_t handle, std::int32_t offset, std::uint32_t whence) {
  UsbBlock reply;
  if (!request({whence, handle, static_cast<std::uint32_t>(offset)}, FILE_SEEK_REPLY, reply)) return -1;
  // A param of 0 means success and length holds the position. The 64-bit result keeps positions of
  // 2^31 and above apart from -1.
  return reply.param == 0 ? static_cast<std::int64_t>(reply.length) : -1;
}

double HostIo::voltmeter_read() {
  link_.send_block({VOLTMETER_READ, 0, 0}, false);
  Frame bytes;
  // The reading comes as eight bare bytes with no reply block before it, so await cannot be used
  // here.
  if (!link_.receive_bytes(8, bytes)) return std::nan("");
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
  double reading = 0.0;
  std::memcpy(&reading, &bits, sizeof reading);
  return reading;
}

void HostIo::stop() { link_.send_block({STOP, 0, 0}, false); }

}  // namespace sim
