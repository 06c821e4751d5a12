// The process's I/O trace: every USB transfer and voltmeter call, in the order they
// happen, in one pcapng capture (interface 0: the boards' bulk transfers as Linux usbmon
// events; interface 1: the meter's GPIB calls and stream messages as gpib_record.h lays
// them out). Each event's data may be cut to a snap length: the interfaces' snap lengths
// say it, and each cut packet keeps its whole length as its original length. The capture is opened on
// the first traced event; a capture that cannot be created or written stops the trace
// with one line on standard error and never changes what the traced operation does.
#pragma once

#include <cstdint>

#include "trace/gpib_record.h"
#include "trace/trace_file.h"
#include "trace/usbmon.h"

enum class TraceState : unsigned char {
  off,        // nothing is traced (the state a traced operation tests for)
  unchecked,  // not decided yet: the first traced event decides
  on,
};
extern TraceState trace_state;

// The one test that a traced operation makes while tracing is off.
inline bool trace_maybe_on() { return trace_state != TraceState::off; }

// Decides, once, whether the process is traced: a capture is created at `path` (a null
// or empty path leaves tracing off) through the system's `calls`, written from a thread
// of its own when `writer_thread` is set, keeping at most `snap_length` bytes (decimal
// text; null, empty or 0: all) of each event's data. A snap length that is no number
// leaves tracing off with one line on standard error. The capture is completed when the
// process exits. True while tracing.
bool trace_start(const char* path, const TraceFileCalls& calls, bool writer_thread, const char* snap_length);

// Now on the trace's time line, in microseconds since 1970 (monotonic within a process).
std::uint64_t trace_clock_us();

// A transfer between its submission and its completion.
struct UsbTraceTransfer {
  std::uint64_t id;
  std::uint16_t bus;
  std::uint8_t device;
  std::uint8_t endpoint;
  std::uint32_t length;
};

// Records the submission of a transfer of `length` bytes; an OUT transfer's data goes
// with it.
UsbTraceTransfer trace_usb_submit(std::uint16_t bus, std::uint8_t device, std::uint8_t endpoint, const void* data,
                                  std::uint32_t length);
// Records its completion with a USB_STATUS_ outcome and the count moved; an IN
// transfer's data (the first `moved` bytes of `data`) goes with it.
void trace_usb_complete(const UsbTraceTransfer& transfer, std::int32_t status, const void* data, std::uint32_t moved);

// Records a meter call (GPIB or stream) that started at `started_us` with the data it
// wrote or read.
void trace_gpib_call(GpibCallRecord record, std::uint64_t started_us, const void* data, std::uint32_t length);
