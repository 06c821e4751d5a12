// The voltmeter over a byte stream: an LXI raw socket (tcpip://HOST[:PORT], port 5025
// by default) or a USBTMC character device (usbtmc:///dev/usbtmcN). Messages end with a
// line feed both ways; the line feed ending a reply is the stream's end-of-message mark
// (as EOI on the bus) and is not stored. Every wait is bounded by the meter's 3-second
// time-out. One meter per process: the stream is its one session, descriptor 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmm/meter_transport.h"
#include "platform/meter_io.h"
#include "platform/platform.h"

namespace {

constexpr int METER_TIMEOUT_MS = 3000;  // as the GPIB meter's time-out code 12
constexpr int LXI_DEFAULT_PORT = 5025;
constexpr int SESSION_DEVICE = 1;
constexpr std::size_t HOST_SIZE = 256;

struct StreamSession {
  PlatMeterStream* stream = nullptr;
  bool device = false;           // a character device rather than a connection
  const char* reason = nullptr;  // why the last call failed; nullptr when it did not
  char url[160] = "";            // the meter's URL, for the messages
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

void stream_clear(int) {
  if (!connected()) return;
  PlatMeterResult result = plat_meter_clear(session.stream);
  note(result);
  note_loss(result);
}

void stream_write(int, const char* bytes, long length) {
  if (!connected()) return;
  PlatMeterResult result = plat_meter_send(session.stream, bytes, static_cast<std::size_t>(length));
  note(result);
  note_loss(result);
}

// Milliseconds left until `deadline` (a performance-counter value), 0 once it passed.
int milliseconds_until(std::int64_t deadline) {
  std::int64_t left = deadline - plat_perf_counter();
  return left <= 0 ? 0 : static_cast<int>(left * 1000 / plat_perf_frequency());
}

// Up to the line feed that ends the reply, within the time-out. A reply longer than the
// buffer keeps its first `capacity` bytes; the rest, up to its line feed, is dropped so
// that it is not taken for the next reply.
long stream_read(int, char* buffer, long capacity) {
  if (!connected() || capacity <= 0) return 0;
  const std::int64_t deadline = plat_perf_counter() + plat_perf_frequency() * METER_TIMEOUT_MS / 1000;
  char overflow[256];
  long stored = 0;
  for (bool first = true;; first = false) {
    int wait = milliseconds_until(deadline);
    bool full = stored == capacity;
    PlatMeterResult result = PlatMeterResult::timed_out;
    std::size_t received = 0;
    char* at = full ? overflow : buffer + stored;
    std::size_t room = full ? sizeof overflow : static_cast<std::size_t>(capacity - stored);
    if (first || wait > 0) result = plat_meter_receive(session.stream, at, room, wait, &received);
    if (result != PlatMeterResult::ok) {
      note(full ? PlatMeterResult::ok : result);  // a full buffer is a reply, as on the bus
      note_loss(result);
      return stored;
    }
    const void* line_feed = std::memchr(at, '\n', received);
    if (!full) stored += line_feed != nullptr ? static_cast<const char*>(line_feed) - at : static_cast<long>(received);
    if (line_feed != nullptr) {
      note(PlatMeterResult::ok);
      return stored;
    }
  }
}

void stream_close(int) {
  close_session();
  note(PlatMeterResult::ok);
}

bool stream_failed() { return session.reason != nullptr; }

void print_stream_status() { std::printf("meter %s: %s\n", session.url, session.reason ? session.reason : "ok"); }

}  // namespace

const MeterTransport LXI_SOCKET_TRANSPORT = {
    "tcpip://", lxi_open, stream_clear, stream_write, stream_read, stream_close, stream_failed,
    print_stream_status, print_stream_status,
};

const MeterTransport USBTMC_TRANSPORT = {
    "usbtmc://", usbtmc_open, stream_clear, stream_write, stream_read, stream_close, stream_failed,
    print_stream_status, print_stream_status,
};

const MeterTransport UNKNOWN_URL_TRANSPORT = {
    "", unknown_open, stream_clear, stream_write, stream_read, stream_close, stream_failed,
    print_stream_status, print_stream_status,
};
