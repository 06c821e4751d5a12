// Byte streams to a voltmeter that is not on the GPIB library: a TCP connection (LXI
// raw socket) or a character device (the kernel's USBTMC driver, or a terminal standing
// in for one). The meter's protocol (messages, their terminator) is the caller's; this
// layer moves bytes, bounds every wait and says why a call failed. Nothing here prints.
#pragma once

#include <cstddef>

// Why a call failed; ok when it did not.
enum class [[nodiscard]] PlatMeterResult {
  ok,
  refused,      // nothing listens at the host's port
  timed_out,    // no connection or no bytes within the time-out
  no_host,      // the host name does not resolve
  no_device,    // no such device file
  closed,       // the meter closed the connection or the device went away
  unsupported,  // this platform has no such transport
  failed,       // any other system failure
};

// The words the meter's messages use for each result.
inline const char* to_text(PlatMeterResult result) {
  switch (result) {
    case PlatMeterResult::ok: return "ok";
    case PlatMeterResult::refused: return "connection refused";
    case PlatMeterResult::timed_out: return "time-out";
    case PlatMeterResult::no_host: return "no such host";
    case PlatMeterResult::no_device: return "no such device";
    case PlatMeterResult::closed: return "connection closed by the meter";
    case PlatMeterResult::unsupported: return "not supported on this platform";
    case PlatMeterResult::failed: return "system error";
  }
  return "system error";  // a value from outside the enumeration, as the failure it stands for
}

struct PlatMeterStream;

// Connects to `host`:`port`, waiting at most `timeout_ms` for the connection (and for
// each later send to be taken). *stream is nullptr on failure.
PlatMeterResult plat_meter_connect(const char* host, int port, int timeout_ms, PlatMeterStream** stream);
// Opens the character device at `path` for reading and writing. A USBTMC device gets
// `timeout_ms` as its driver's time-out and is put in remote; any other device (a
// terminal) is waited on by each receive.
PlatMeterResult plat_meter_open_device(const char* path, int timeout_ms, PlatMeterStream** stream);

// Sends all `length` bytes as one message (a USBTMC device gets them in one write).
PlatMeterResult plat_meter_send(PlatMeterStream* stream, const void* bytes, std::size_t length);
// Waits up to `timeout_ms` for at least one byte and stores up to `capacity` of those
// that came (their count in *received). A USBTMC device waits its driver's time-out.
PlatMeterResult plat_meter_receive(PlatMeterStream* stream, void* buffer, std::size_t capacity, int timeout_ms,
                                   std::size_t* received);
// Device clear: drops whatever input is waiting (a USBTMC device gets its clear request).
PlatMeterResult plat_meter_clear(PlatMeterStream* stream);
// Drops whatever input is already waiting on a socket or terminal, without waiting;
// *dropped says whether there was any. A USBTMC device holds none: its driver reads
// only when asked.
PlatMeterResult plat_meter_drop_input(PlatMeterStream* stream, bool* dropped);
// Whether plat_meter_clear reaches the meter itself (a USBTMC device's clear request):
// a reply it still owed is then never sent.
bool plat_meter_clear_reaches_meter(const PlatMeterStream* stream);
// Gives a USBTMC device back to its front panel and closes the stream; nullptr is ignored.
void plat_meter_close(PlatMeterStream* stream);
