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

constexpr std::uint32_t USB_INTERFACE = 0;
constexpr std::uint32_t GPIB_INTERFACE = 1;
// The longest data kept of one event; longer transfers show their length whole.
constexpr std::uint32_t USB_DATA_LIMIT = 16u << 20;
constexpr std::uint32_t GPIB_DATA_LIMIT = 65536;

struct Trace {
  PcapngWriter writer;
  std::string path;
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

bool begin(const char* path, const TraceFileCalls& calls, bool writer_thread) {
  trace.path = path;
  trace.start_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
  trace.start_steady = std::chrono::steady_clock::now();
  return trace.writer.open(path, calls, "benchsource", writer_thread) &&
         trace.writer.add_interface(LINKTYPE_USB_LINUX_MMAPPED, USBMON_HEADER_SIZE + USB_DATA_LIMIT,
                                    "benchsource-usb", "bench source boards, bulk endpoints 0x01 and 0x81") &&
         trace.writer.add_interface(LINKTYPE_USER0, GPIB_RECORD_HEADER_SIZE + GPIB_DATA_LIMIT, "benchsource-gpib",
                                    "NI-488.2 calls to the voltmeter");
}

void write_usb_event(const UsbmonEvent& event, const void* data) {
  std::uint8_t header[USBMON_HEADER_SIZE];
  usbmon_header(event, header);
  if (!trace.writer.write_packet(USB_INTERFACE, event.timestamp_us, {{header, sizeof header}, {data, event.data_length}})) {
    stop(trace.writer.error());
  }
}

}  // namespace

bool trace_start(const char* path, const TraceFileCalls& calls, bool writer_thread) {
  if (trace_state != TraceState::unchecked) return trace_state == TraceState::on;
  trace_state = TraceState::off;
  if (path == nullptr || path[0] == '\0') return false;
  if (!begin(path, calls, writer_thread)) {
    stop(trace.writer.error());
    return false;
  }
  trace_state = TraceState::on;
  std::atexit(finish);
  return true;
}

std::uint64_t trace_clock_us() {
  auto elapsed = std::chrono::steady_clock::now() - trace.start_steady;
  return trace.start_us +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

UsbTraceTransfer trace_usb_submit(std::uint16_t bus, std::uint8_t device, std::uint8_t endpoint, const void* data,
                                  std::uint32_t length) {
  UsbTraceTransfer transfer = {trace.next_id++, bus, device, endpoint, length};
  if (trace_state != TraceState::on) return transfer;
  const bool out = (endpoint & 0x80) == 0;
  UsbmonEvent event = {transfer.id, true, endpoint, device, bus, trace_clock_us(), USB_STATUS_IN_PROGRESS, length,
                       out ? std::min(length, USB_DATA_LIMIT) : 0};
  write_usb_event(event, data);
  return transfer;
}

void trace_usb_complete(const UsbTraceTransfer& transfer, std::int32_t status, const void* data, std::uint32_t moved) {
  if (trace_state != TraceState::on) return;
  const bool in = (transfer.endpoint & 0x80) != 0;
  UsbmonEvent event = {transfer.id, false, transfer.endpoint, transfer.device, transfer.bus, trace_clock_us(), status,
                       moved, in ? std::min({moved, transfer.length, USB_DATA_LIMIT}) : 0};
  write_usb_event(event, data);
}

void trace_gpib_call(GpibCallRecord record, std::uint64_t started_us, const void* data, std::uint32_t length) {
  if (trace_state != TraceState::on) return;
  record.duration_us = static_cast<std::uint32_t>(std::min<std::uint64_t>(trace_clock_us() - started_us, 0xFFFFFFFFu));
  record.data_length = data == nullptr ? 0 : std::min(length, GPIB_DATA_LIMIT);
  std::uint8_t header[GPIB_RECORD_HEADER_SIZE];
  gpib_record_header(record, header);
  if (!trace.writer.write_packet(GPIB_INTERFACE, started_us, {{header, sizeof header}, {data, record.data_length}})) {
    stop(trace.writer.error());
  }
}
