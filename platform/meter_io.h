// Byte streams to a voltmeter that is not on the GPIB library: a TCP connection (LXI
// raw socket) or a character device (the kernel's USBTMC driver, or a terminal standing
// in for one). The meter's protocol (messages, their terminator) is the caller's; this
// layer moves bytes, bounds every wait and says why a call failed. Nothing here prints.
#pragma once

#include <cstddef>

// Why a call failed; PLAT_METER_OK when it did not.
enum PlatMeterResult {
  PLAT_METER_OK = 0,
  PLAT_METER_REFUSED,      // nothing listens at the host's port
  PLAT_METER_TIMED_OUT,    // no connection or no bytes within the time-out
  PLAT_METER_NO_HOST,      // the host name does not resolve
  PLAT_METER_NO_DEVICE,    // no such device file
  PLAT_METER_CLOSED,       // the meter closed the connection or the device went away
  PLAT_METER_UNSUPPORTED,  // this platform has no such transport
  PLAT_METER_FAILED,       // any other system failure
};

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
// Gives a USBTMC device back to its front panel and closes the stream; nullptr is ignored.
void plat_meter_close(PlatMeterStream* stream);
