// The firmware's side of the device IO service: what a job running on the instrument
// uses to reach host files, the host console and the host's voltmeter. Every request
// goes out as a 12-byte block (and its data) on the IN pipe; replies come back on OUT.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/board.h"

namespace sim {

class HostIo {
 public:
  explicit HostIo(HostLink& link) : link_(link) {}

  // Opens a host file; `mode` is the open-information block's mode word. 0 on failure.
  std::uint32_t open(const std::string& name, std::uint32_t mode);
  void close(std::uint32_t handle);
  // Reads up to `count` bytes (handle 0: one console line). Result word in *result.
  bool read(std::uint32_t handle, std::uint32_t count, std::string& data, std::int32_t* result = nullptr);
  // Writes bytes (handle 1: console output, 2: console error). Bytes written, or -1.
  std::int32_t write(std::uint32_t handle, const std::string& data);
  void print(const std::string& text) { write(1, text); }
  // whence: 15 current, 16 end, 17 start. New position, or -1 on failure.
  std::int64_t seek(std::uint32_t handle, std::int32_t offset, std::uint32_t whence);
  // One reading of the host's voltmeter; NaN when no reply came.
  double voltmeter_read();
  // Ends the service.
  void stop();

 private:
  HostLink& link_;
};

}  // namespace sim
