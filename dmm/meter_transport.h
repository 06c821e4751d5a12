// A voltmeter transport: how dmm_* reach the meter that BENCHSOURCE_METER names. Each
// call leaves its outcome for failed(), as the NI-488.2 calls leave theirs in ibsta, so
// the driver tests the status exactly where it always did. A new transport is one more
// entry in meter_transports.cpp.
#pragma once

struct MeterTransport {
  const char* scheme;  // how its URLs begin, e.g. "tcpip://"
  // Opens the meter that `address` (the URL after the scheme) names: its descriptor,
  // or -1 when failed() says it could not.
  int (*open)(const char* address);
  void (*clear)(int device);  // device clear
  void (*write)(int device, const char* bytes, long length);
  // Reads one reply into `buffer`, at most `capacity` bytes and no terminator: the
  // number of bytes stored (what the call says it moved; the caller trusts it only
  // within the buffer).
  long (*read)(int device, char* buffer, long capacity);
  void (*close)(int device);  // off-line: the descriptor is released
  bool (*failed)();           // the last call above failed
  // The status line that follows "Unable to open device", and the one of an error report.
  void (*print_open_status)();
  void (*print_error_status)();
};

// The transport BENCHSOURCE_METER names (the GPIB library when it is unset or empty);
// *address is set to the rest of the URL. An unknown URL gives a transport whose open
// fails and says so.
const MeterTransport& meter_transport_for_setting(const char** address);
// The same for a URL given (nullptr or empty: the GPIB library).
const MeterTransport& meter_transport_for_url(const char* url, const char** address);
// Whether `address` is one that `transport` could open at all (its form, not whether a
// meter is there): false for every address of an unknown URL's transport.
bool meter_address_valid(const MeterTransport& transport, const char* address);
// The same for the byte-stream transports (meter_stream.cpp); false for any other.
bool meter_stream_address_valid(const MeterTransport& transport, const char* address);

// The NI-488.2 library, the default (meter_transports.cpp), and the byte-stream
// transports (meter_stream.cpp).
extern const MeterTransport GPIB_TRANSPORT;
extern const MeterTransport LXI_SOCKET_TRANSPORT;
extern const MeterTransport USBTMC_TRANSPORT;
extern const MeterTransport UNKNOWN_URL_TRANSPORT;
