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
  // Mode words of the open-information block.
  static constexpr std::uint32_t READ_TEXT = 0x4000;         // "r"
  static constexpr std::uint32_t UPDATE_TEXT = 0x4002;       // "r+"
  static constexpr std::uint32_t APPEND_TEXT = 0x4109;       // "a"
  static constexpr std::uint32_t APPEND_UPDATE_TEXT = 0x410A;  // "a+"
  static constexpr std::uint32_t WRITE_TEXT = 0x4301;        // "w"
  static constexpr std::uint32_t WRITE_UPDATE_TEXT = 0x4302;  // "w+"
  static constexpr std::uint32_t READ_BINARY = 0x8000;       // "rb"
  static constexpr std::uint32_t WRITE_BINARY = 0x8301;      // "wb"
  // Seek origins (the request codes).
  static constexpr std::uint32_t FROM_CURRENT = 15;
  static constexpr std::uint32_t FROM_END = 16;
  static constexpr std::uint32_t FROM_START = 17;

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
  // Sends a request and waits for the reply block with `reply_code`.
  bool request(const UsbBlock& block, std::uint32_t reply_code, UsbBlock& reply);
  bool await(std::uint32_t reply_code, UsbBlock& reply);

  HostLink& link_;
};

// The firmware's own console program, run on USBIO_START when no other program is set:
// greets, asks for a line, echoes it, appends it to CONSOLE_LOG_NAME on the host, stops.
void console_program(HostLink& link);
inline constexpr const char* CONSOLE_LOG_NAME = "benchsource_console.log";

}  // namespace sim
