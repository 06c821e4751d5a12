// A capture of the I/O trace as the replay reads it: the transfers of the boards and the
// calls to the meter, in the order the host made them, each with the packet numbers it
// has in the file (Wireshark's frame numbers, from 1).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_bytes.h"

namespace sim::replay {

enum class StepKind : std::uint8_t {
  usb_out,  // a bulk OUT transfer: the host's data, checked
  usb_in,   // a bulk IN transfer: the board's answer, played
  meter,    // a GPIB call: checked, and answered as captured
};

struct Step {
  StepKind kind = StepKind::usb_out;
  std::uint32_t packet = 0;        // the step's first packet (a transfer's submission)
  std::uint64_t started_us = 0;    // its first packet's time stamp
  std::uint64_t finished_us = 0;   // its last packet's (a meter call: its start and duration)
  // USB: the board (the usbmon device less one), the length asked, the outcome as usbmon
  // status and the data (OUT: sent; IN: received).
  int board = 0;
  std::uint32_t length = 0;
  std::int32_t status = 0;
  // Meter: the call (gpib_record.h), its arguments, result and status words.
  std::uint8_t call = 0;
  std::int32_t arguments[6] = {};
  std::int32_t result = 0;
  std::int32_t ibsta = 0;
  std::int32_t iberr = 0;
  std::int64_t ibcntl = 0;
  std::span<const std::uint8_t> data;  // into the capture's bytes
};

struct CaptureFileCloser {
  void operator()(PlatFileBytes* file) const { plat_file_bytes_close(file); }
};

// The steps' data stay in the file's bytes, which the capture holds (a file's as the
// system mapped them, or a copy of bytes it was given): it moves, and is not copied.
struct Capture {
  Capture() = default;
  Capture(Capture&&) = default;
  Capture& operator=(Capture&&) = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::unique_ptr<PlatFileBytes, CaptureFileCloser> file;
  std::vector<std::uint8_t> copy;
  std::span<const std::uint8_t> bytes;  // in the file or the copy
  std::vector<Step> steps;
  int board_count = 0;  // the highest board a transfer names, plus one
};

// What stands in the way of reading a capture: a code and one line saying where.
enum class CaptureError : std::uint8_t {
  none,
  unreadable,  // the file does not open or read
  not_pcapng,
  truncated,
  corrupt,
  not_replayable,  // whole, but not a capture a replay can play (cut data, a stream meter)
};

struct CaptureProblem {
  CaptureError error = CaptureError::none;
  std::string text;  // "truncated block at byte 1024", without the file's name
};

}  // namespace sim::replay
