/*
 * Turns USB transfers and voltmeter calls into packets of one capture, held in a single
 * process-wide `trace`. trace_start decides once whether tracing is on; the recording functions
 * return without writing in any other state. A USB transfer makes two events, joined by the id
 * that trace_usb_submit returns and trace_usb_complete takes back, while a meter call makes one
 * packet after it has ended. The first failed write turns tracing off for good.
 */
#include "trace/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trace/pcapng_writer.h"

TraceState trace_state = TraceState::unchecked;

namespace {

// These numbers must match the order of the add_interface calls in begin.
constexpr std::uint32_t USB_INTERFACE = 0;
constexpr std::uint32_t GPIB_INTERFACE = 1;
// The longest data kept of one event; longer transfers show their length whole.
constexpr std::uint32_t USB_DATA_LIMIT = 16u << 20;
constexpr std::uint32_t GPIB_DATA_LIMIT = 65536;

struct Trace {
  PcapngWriter writer;
  std::string path;
  std::uint32_t usb_data_limit = USB_DATA_LIMIT;
  std::uint32_t gpib_data_limit = GPIB_DATA_LIMIT;
  std::uint64_t next_id = 1;
  // The time line: the wall clock at the start, advanced by the steady clock.
  std::uint64_t start_us = 0;
  std::chrono::steady_clock::time_point start_steady;
};

Trace trace;

void report(int error) {
  std::fprintf(stderr, "benchsource: trace file %s: %s; tracing stopped\n", trace.path.c_str(),
               std::strerror(error));
}

// Turning the state off first makes later events return early instead of reaching a closed writer.
// It also makes finish do nothing at exit, so a failure is reported once.
void stop(int error) {
  trace_state = TraceState::off;
  trace.writer.close();
  report(error);
}

// At exit: the last blocks reach the file.
void finish() {
  if (trace_state != TraceState::on) return;
  trace_state = TraceState::off;
  if (!trace.writer.close()) report(trace.writer.error());
}

// The snap length's text: false when it is no number of bytes.
bool apply_snap_length(const char* text) {
  if (text == nullptr || *text == '\0') return true;
  std::uint64_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    // Capping after each digit keeps the 64-bit product from overflowing however long the text is:
    // "4294967300" ends as 4294967295.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(*at - '0'), 0xFFFFFFFFu);
  }
  if (value == 0) return true;
  // One text sets both limits, and neither can rise above its default: "100000" gives 100000 for
  // USB but 65536 for the meter.
  trace.usb_data_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, USB_DATA_LIMIT));
  trace.gpib_data_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, GPIB_DATA_LIMIT));
  return true;
}

// Runs after apply_snap_length, because the interface descriptions state the limits chosen there.
// The two clocks are read back to back so that steady time added to `start_us` continues the wall
// clock.
bool begin(const char* path, const TraceFileCalls& calls, bool writer_thread) {
  trace.path = path;
  trace.start_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
  trace.start_steady = std::chrono::steady_clock::now();
  return trace.writer.open(path, calls, "benchsource", writer_thread) &&
         trace.writer.add_interface(LINKTYPE_USB_LINUX_MMAPPED, USBMON_HEADER_SIZE + trace.usb_data_limit,
                                    "benchsource-usb", "bench source boards, bulk endpoints 0x01 and 0x81") &&
         trace.writer.add_interface(LINKTYPE_USER0, GPIB_RECORD_HEADER_SIZE + trace.gpib_data_limit,
                                    "benchsource-gpib", "the voltmeter: NI-488.2 calls and stream messages");
}

// `event` with `whole` bytes of data, of which its data_length are kept.
void write_usb_event(const UsbmonEvent& event, const void* data, std::uint32_t whole) {
  std::uint8_t header[USBMON_HEADER_SIZE];
  usbmon_header(event, header);
  if (!trace.writer.write_packet(USB_INTERFACE, event.timestamp_us, std::uint64_t{USBMON_HEADER_SIZE} + whole,
                                 {{header, sizeof header}, {data, event.data_length}})) {
    stop(trace.writer.error());
  }
}

}  // namespace

bool trace_start(const char* path, const TraceFileCalls& calls, bool writer_thread, const char* snap_length) {
  // Later calls get the standing decision and their arguments are ignored, so finish is registered
  // at most once.
  if (trace_state != TraceState::unchecked) return trace_state == TraceState::on;
  trace_state = TraceState::off;
  if (path == nullptr || path[0] == '\0') return false;
  if (!apply_snap_length(snap_length)) {
    std::fprintf(stderr, "benchsource: trace snap length \"%s\": not a number of bytes; tracing stopped\n", snap_length);
    return false;
  }
  if (!begin(path, calls, writer_thread)) {
    stop(trace.writer.error());
    return false;
  }
  // Set only after both interface descriptions were accepted, so no packet can come before the
  // interface it names.
  trace_state = TraceState::on;
  std::atexit(finish);
  return true;
}

std::uint64_t trace_clock_us() {
  // Based on the steady clock, so setting the system's time during a run does not move the stamps.
  auto elapsed = std::chrono::steady_clock::now() - trace.start_steady;
  return trace.start_us +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

UsbTraceTransfer trace_usb_submit(std::uint16_t bus, std::uint8_t device, std::uint8_t endpoint, const void* data,
                                  std::uint32_t length) {
  UsbTraceTransfer transfer = {trace.next_id++, bus, device, endpoint, length};
  if (trace_state != TraceState::on) return transfer;
  // Bit 0x80 of the endpoint marks an IN transfer, which has no data yet; its requested length is
  // still recorded. An OUT transfer of 512 bytes with a snap length of 100 keeps 100 bytes and
  // shows 512 as its length.
  const std::uint32_t whole = (endpoint & 0x80) == 0 ? length : 0;
  UsbmonEvent event = {transfer.id, true, endpoint, device, bus, trace_clock_us(), USB_STATUS_IN_PROGRESS, length,
                       std::min(whole, trace.usb_data_limit)};
  write_usb_event(event, data, whole);
  return transfer;
}

void trace_usb_complete(const UsbTraceTransfer& transfer, std::int32_t status, const void* data, std::uint32_t moved) {
  if (trace_state != TraceState::on) return;
  // Bounded by the submitted length so that no more is read from `data` than was asked for, while
  // the event still reports `moved` as given.
  const std::uint32_t whole = (transfer.endpoint & 0x80) != 0 ? std::min(moved, transfer.length) : 0;
  UsbmonEvent event = {transfer.id, false, transfer.endpoint, transfer.device, transfer.bus, trace_clock_us(), status,
                       moved, std::min(whole, trace.usb_data_limit)};
  write_usb_event(event, data, whole);
}

void trace_gpib_call(GpibCallRecord record, std::uint64_t started_us, const void* data, std::uint32_t length) {
  if (trace_state != TraceState::on) return;
  // `started_us` has to come from trace_clock_us, as the difference is unsigned. It is capped at
  // 4294967295 microseconds, about 71 minutes.
  record.duration_us = static_cast<std::uint32_t>(std::min<std::uint64_t>(trace_clock_us() - started_us, 0xFFFFFFFFu));
  const std::uint32_t whole = data == nullptr ? 0 : length;
  record.data_length = std::min(whole, trace.gpib_data_limit);
  std::uint8_t header[GPIB_RECORD_HEADER_SIZE];
  gpib_record_header(record, header);
  // Stamped with the call's start although written after its end, so stamps need not rise through
  // the file. With the default limit, 100000 bytes read are stored as 56 + 65536 = 65592 bytes
  // with an original length of 100056.
  if (!trace.writer.write_packet(GPIB_INTERFACE, started_us, std::uint64_t{GPIB_RECORD_HEADER_SIZE} + whole,
                                 {{header, sizeof header}, {data, record.data_length}})) {
    stop(trace.writer.error());
  }
}
