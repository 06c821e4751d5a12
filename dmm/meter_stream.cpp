// The voltmeter over a byte stream: an LXI raw socket (tcpip://HOST[:PORT], port 5025
// by default) or a USBTMC character device (usbtmc:///dev/usbtmcN). Messages end with a
// line feed both ways; the line feed ending a reply is the stream's end-of-message mark
// (as EOI on the bus) and is not stored. Every wait is bounded by the meter's 3-second
// time-out. One meter per process: the stream is its one session, descriptor 1.
//
// A reply belongs to the command just sent: whatever waits before a command is dropped
// (a reply repeated, the rest of one cut short), and after a query the meter did not
// answer in time, the next reply may be that one's, late (see take_owed_reply).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dmm/meter_transport.h"
#include "platform/meter_io.h"
#include "platform/platform.h"
#include "platform/trace_setting.h"
#include "trace/gpib_record.h"

namespace {

constexpr int METER_TIMEOUT_MS = 3000;  // as the GPIB meter's time-out code 12
constexpr int LXI_DEFAULT_PORT = 5025;
constexpr int SESSION_DEVICE = 1;
constexpr std::size_t HOST_SIZE = 256;
// What one receive may take: a whole reply and more, as a USBTMC read returns one message.
constexpr std::size_t DMM_STREAM_CHUNK = 1280;
// Unanswered queries remembered: past it, a meter that answers none is answering none.
constexpr int MAX_OWED = 64;

struct StreamSession {
  PlatMeterStream* stream = nullptr;
  bool device = false;           // a character device rather than a connection
  const char* reason = nullptr;  // why the last call failed; nullptr when it did not
  char url[160] = "";            // the meter's URL, for the messages
  std::string pending;           // bytes that came after a reply's line feed
  int owed = 0;                  // queries since the last reply that got none whole in time
};
StreamSession session;

const char* reason_text(PlatMeterResult result) {
  if (result == PlatMeterResult::ok) return nullptr;
  // A character device that closes has left the system, not hung up.
  if (result == PlatMeterResult::closed && session.device) return "device gone";
  return to_text(result);
}

constexpr const char* NOT_CONNECTED = "not connected";

void note(PlatMeterResult result) { session.reason = reason_text(result); }

void close_session() {
  plat_meter_close(session.stream);
  session.stream = nullptr;
  session.pending.clear();
  session.owed = 0;
}

// A meter that went away mid-run is reported once; later calls then fail at once.
void note_loss(PlatMeterResult result) {
  if (result != PlatMeterResult::closed || session.stream == nullptr) return;
  std::printf("Error : Lost the multimeter\nmeter %s: %s\n", session.url, reason_text(result));
  close_session();
}

// Opening anew ends the session before; the URL is kept for the messages.
void begin_open(const char* scheme, const char* address, bool device) {
  close_session();
  session.device = device;
  std::snprintf(session.url, sizeof session.url, "%s%s", scheme, address);
}

int finish_open(PlatMeterResult result) {
  note(result);
  return result == PlatMeterResult::ok ? SESSION_DEVICE : -1;
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT.
bool parse_host_port(const char* address, char (&host)[HOST_SIZE], int* port) {
  const char* end = nullptr;
  const char* host_start = address;
  if (*address == '[') {
    host_start = address + 1;
    end = std::strchr(host_start, ']');
    if (end == nullptr) return false;
  } else {
    end = std::strchr(address, ':');
    if (end == nullptr) end = address + std::strlen(address);
  }
  auto length = static_cast<std::size_t>(end - host_start);
  if (length == 0 || length >= HOST_SIZE) return false;
  std::memcpy(host, host_start, length);
  host[length] = '\0';
  const char* rest = *end == ']' ? end + 1 : end;
  *port = LXI_DEFAULT_PORT;
  if (*rest == '\0') return true;
  if (*rest != ':' || rest[1] < '0' || rest[1] > '9') return false;
  char* after = nullptr;
  long number = std::strtol(rest + 1, &after, 10);
  if (*after != '\0' || number < 1 || number > 65535) return false;
  *port = static_cast<int>(number);
  return true;
}

int lxi_open(const char* address) {
  begin_open("tcpip://", address, false);
  char host[HOST_SIZE];
  int port = 0;
  if (!parse_host_port(address, host, &port)) {
    session.reason = "bad address (tcpip://HOST[:PORT])";
    return -1;
  }
  return finish_open(plat_meter_connect(host, port, METER_TIMEOUT_MS, &session.stream));
}

int usbtmc_open(const char* address) {
  begin_open("usbtmc://", address, true);
  if (*address != '/') {
    session.reason = "bad address (usbtmc:///dev/usbtmcN)";
    return -1;
  }
  return finish_open(plat_meter_open_device(address, METER_TIMEOUT_MS, &session.stream));
}

int unknown_open(const char* address) {
  begin_open("", address, false);
  session.reason = "unknown transport (gpib://, tcpip://HOST[:PORT], usbtmc:///dev/usbtmcN)";
  return -1;
}

bool connected() {
  if (session.stream != nullptr) return true;
  session.reason = NOT_CONNECTED;
  return false;
}

// Nothing that came before a command answers it: it is dropped. Had a late reply come
// among it, nothing is owed any more.
PlatMeterResult drop_stale_input() {
  bool dropped = !session.pending.empty();
  session.pending.clear();
  bool waiting = false;
  PlatMeterResult result = plat_meter_drop_input(session.stream, &waiting);
  if (dropped || waiting) session.owed = 0;
  return result;
}

void stream_clear(int) {
  if (!connected()) return;
  PlatMeterResult result = drop_stale_input();
  if (result == PlatMeterResult::ok) result = plat_meter_clear(session.stream);
  if (result == PlatMeterResult::ok && plat_meter_clear_reaches_meter(session.stream)) session.owed = 0;
  note(result);
  note_loss(result);
}

void stream_write(int, const char* bytes, long length) {
  if (!connected()) return;
  PlatMeterResult result = drop_stale_input();
  if (result == PlatMeterResult::ok) result = plat_meter_send(session.stream, bytes, static_cast<std::size_t>(length));
  note(result);
  note_loss(result);
}

// Milliseconds left until `deadline` (a performance-counter value), 0 once it passed.
int milliseconds_until(std::int64_t deadline) {
  std::int64_t left = deadline - plat_perf_counter();
  return left <= 0 ? 0 : static_cast<int>(left * 1000 / plat_perf_frequency());
}

std::int64_t deadline_from_now() { return plat_perf_counter() + plat_perf_frequency() * METER_TIMEOUT_MS / 1000; }

// Adds `count` bytes to the reply in `buffer`, of which the first `capacity` are kept;
// true once its line feed came. The bytes after the line feed begin another reply.
bool take(const char* bytes, std::size_t count, char* buffer, long capacity, long* stored) {
  const char* line_feed = static_cast<const char*>(std::memchr(bytes, '\n', count));
  std::size_t body = line_feed != nullptr ? static_cast<std::size_t>(line_feed - bytes) : count;
  std::size_t kept = std::min(body, static_cast<std::size_t>(capacity - *stored));
  std::memcpy(buffer + *stored, bytes, kept);
  *stored += static_cast<long>(kept);
  if (line_feed == nullptr) return false;
  session.pending.append(line_feed + 1, bytes + count);
  return true;
}

// One reply up to its line feed, by `deadline`: its first `capacity` bytes in `buffer`
// (*stored), the rest dropped.
PlatMeterResult receive_line(char* buffer, long capacity, std::int64_t deadline, long* stored) {
  *stored = 0;
  std::string earlier;
  earlier.swap(session.pending);
  if (!earlier.empty() && take(earlier.data(), earlier.size(), buffer, capacity, stored)) return PlatMeterResult::ok;
  char chunk[DMM_STREAM_CHUNK];
  for (bool first = true;; first = false) {
    int wait = milliseconds_until(deadline);
    if (!first && wait == 0) return PlatMeterResult::timed_out;
    std::size_t received = 0;
    PlatMeterResult result = plat_meter_receive(session.stream, chunk, sizeof chunk, wait, &received);
    if (result != PlatMeterResult::ok) return result;
    if (take(chunk, received, buffer, capacity, stored)) return PlatMeterResult::ok;
  }
}

// Queries before got no whole reply in time, so the reply just read may be one of theirs
// (or its rest), come late: while another follows within the time-out, that one is the
// newer. When none follows, the meter had let those go unanswered and the reply read is
// this query's; when one begins but does not end, no reply can be told for this query's.
PlatMeterResult take_owed_reply(char* buffer, long capacity, long* stored) {
  std::string next(static_cast<std::size_t>(capacity), '\0');
  for (; session.owed > 0; --session.owed) {
    long next_stored = 0;
    PlatMeterResult result = receive_line(next.data(), capacity, deadline_from_now(), &next_stored);
    if (result != PlatMeterResult::ok) {
      session.owed = 0;
      return result == PlatMeterResult::timed_out && next_stored == 0 ? PlatMeterResult::ok : result;
    }
    std::memcpy(buffer, next.data(), static_cast<std::size_t>(next_stored));
    *stored = next_stored;
  }
  return PlatMeterResult::ok;
}

// Up to the line feed that ends the reply, within the time-out. A reply longer than the
// buffer keeps its first `capacity` bytes; the rest, up to its line feed, is dropped so
// that it is not taken for the next reply.
long stream_read(int, char* buffer, long capacity) {
  if (!connected() || capacity <= 0) return 0;
  long stored = 0;
  PlatMeterResult result = receive_line(buffer, capacity, deadline_from_now(), &stored);
  if (result == PlatMeterResult::ok && session.owed > 0) result = take_owed_reply(buffer, capacity, &stored);
  if (result == PlatMeterResult::timed_out && session.owed < MAX_OWED) ++session.owed;
  note(stored == capacity ? PlatMeterResult::ok : result);  // a full buffer is a reply, as on the bus
  note_loss(result);
  return stored;
}

void stream_close(int) {
  close_session();
  note(PlatMeterResult::ok);
}

bool stream_failed() { return session.reason != nullptr; }

void print_stream_status() { std::printf("meter %s: %s\n", session.url, session.reason ? session.reason : "ok"); }

// ---------------------------------------------------------------------------------
// The trace's view of the stream calls: each goes on the trace's meter interface, as the
// GPIB calls do, with the message sent or the reply stored and why the call failed.

static_assert(static_cast<int>(PlatMeterResult::failed) == static_cast<int>(StreamOutcome::failed));

StreamOutcome outcome() {
  if (session.reason == nullptr) return StreamOutcome::ok;
  if (session.reason == NOT_CONNECTED) return StreamOutcome::not_connected;
  for (int code = 1; code <= static_cast<int>(PlatMeterResult::failed); ++code) {
    if (std::strcmp(session.reason, reason_text(static_cast<PlatMeterResult>(code))) == 0) {
      return static_cast<StreamOutcome>(code);
    }
  }
  return StreamOutcome::bad_address;
}

std::int32_t stream_kind() {
  if (std::strncmp(session.url, "tcpip://", 8) == 0) return static_cast<std::int32_t>(StreamKind::tcpip);
  if (std::strncmp(session.url, "usbtmc://", 9) == 0) return static_cast<std::int32_t>(StreamKind::usbtmc);
  return 0;
}

bool tracing() { return trace_maybe_on() && trace_started_from_settings(); }

void record(GpibCall call, std::uint64_t started, long asked, const void* data, long length, long moved) {
  GpibCallRecord entry = {call, {stream_kind(), static_cast<std::int32_t>(asked)}, static_cast<std::int32_t>(outcome()),
                          0, 0, moved, 0, 0};
  trace_gpib_call(entry, started, data, static_cast<std::uint32_t>(std::max(length, 0L)));
}

template <int (*Open)(const char*)>
int traced_open(const char* address) {
  if (!tracing()) [[likely]] return Open(address);
  std::uint64_t started = trace_clock_us();
  int device = Open(address);
  record(GpibCall::stream_open, started, 0, session.url, static_cast<long>(std::strlen(session.url)), 0);
  return device;
}

void traced_clear(int device) {
  if (!tracing()) [[likely]] return stream_clear(device);
  std::uint64_t started = trace_clock_us();
  stream_clear(device);
  record(GpibCall::stream_clear, started, 0, nullptr, 0, 0);
}

void traced_write(int device, const char* bytes, long length) {
  if (!tracing()) [[likely]] return stream_write(device, bytes, length);
  std::uint64_t started = trace_clock_us();
  stream_write(device, bytes, length);
  record(GpibCall::stream_send, started, length, bytes, length, session.reason == nullptr ? length : 0);
}

long traced_read(int device, char* buffer, long capacity) {
  if (!tracing()) [[likely]] return stream_read(device, buffer, capacity);
  std::uint64_t started = trace_clock_us();
  long stored = stream_read(device, buffer, capacity);
  record(GpibCall::stream_receive, started, capacity, buffer, stored, stored);
  return stored;
}

void traced_close(int device) {
  if (!tracing()) [[likely]] return stream_close(device);
  std::uint64_t started = trace_clock_us();
  stream_close(device);
  record(GpibCall::stream_close, started, 0, nullptr, 0, 0);
}

}  // namespace

const MeterTransport LXI_SOCKET_TRANSPORT = {
    "tcpip://", traced_open<lxi_open>, traced_clear, traced_write, traced_read, traced_close, stream_failed,
    print_stream_status, print_stream_status,
};

const MeterTransport USBTMC_TRANSPORT = {
    "usbtmc://", traced_open<usbtmc_open>, traced_clear, traced_write, traced_read, traced_close, stream_failed,
    print_stream_status, print_stream_status,
};

const MeterTransport UNKNOWN_URL_TRANSPORT = {
    "", traced_open<unknown_open>, traced_clear, traced_write, traced_read, traced_close, stream_failed,
    print_stream_status, print_stream_status,
};

bool meter_stream_address_valid(const MeterTransport& transport, const char* address) {
  if (&transport == &USBTMC_TRANSPORT) return *address == '/';
  if (&transport != &LXI_SOCKET_TRANSPORT) return false;
  char host[HOST_SIZE];
  int port = 0;
  return parse_host_port(address, host, &port);
}
