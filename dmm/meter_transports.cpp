// The voltmeter transports, chosen by BENCHSOURCE_METER's URL scheme. The GPIB library
// is the default: it makes exactly the NI-488.2 calls the driver always made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dmm/dmm.h"
#include "dmm/meter_transport.h"
#include "platform/gpib.h"
#include "platform/gpib_library.h"
#include "platform/settings.h"

// Chooses how the driver reaches the voltmeter by matching the start of a URL against a table of
// schemes, and wraps the GPIB calls in the same function table that the stream transports fill.
// The GPIB wrappers store no result of their own: status stays in ibsta, iberr and ibcntl, so a
// caller must test or print it before the next GPIB call replaces it.
const char* const ni_error_mnemonics[GPIB_ERROR_COUNT] = {
    "EDVR", "ECIC", "ENOL", "EADR", "EARG", "ESAC", "EABO", "ENEB", "EDMA", "",     "EOIP",
    "ECAP", "EFSO", "",     "EBUS", "ESTB", "ESRQ", "",     "",     "",     "ETAB",
};

namespace {

constexpr int DMM_BOARD = 0;
constexpr int DMM_ADDRESS = 22;
constexpr int DMM_TIMEOUT_3S = 12;

// Shown for an iberr that the mnemonic table does not cover.
constexpr const char* UNKNOWN_ERROR_TEXT = "unknown error";

// The table is indexed by iberr itself, so its order matters: 6 gives "EABO".
const char* error_text(int error) {
  if (error < 0 || error >= GPIB_ERROR_COUNT) return UNKNOWN_ERROR_TEXT;
  return ni_error_mnemonics[error];
}

// The address is ignored. The last arguments mean no secondary address, EOI with the last byte of
// a write, and no end-of-string character.
int gpib_open(const char*) { return ibdev(DMM_BOARD, DMM_ADDRESS, 0, DMM_TIMEOUT_3S, 1, 0); }
void gpib_clear(int device) { ibclr(device); }
void gpib_write(int device, const char* bytes, long length) { ibwrt(device, bytes, length); }
long gpib_read(int device, char* buffer, long capacity) {
  ibrd(device, buffer, capacity);
  return ibcntl;
}
void gpib_close(int device) { ibonl(device, 0); }
bool gpib_failed() { return (ibsta & GPIB_ERR) != 0; }
void gpib_print_open_status() { std::printf("ibsta = 0x%x iberr = %d\n", ibsta, iberr); }
void gpib_print_error_status() { std::printf("ibsta = 0x%x iberr = %d (%s)\n", ibsta, iberr, error_text(iberr)); }

}  // namespace

const MeterTransport GPIB_TRANSPORT = {
    "gpib://", gpib_open, gpib_clear, gpib_write, gpib_read, gpib_close, gpib_failed,
    gpib_print_open_status, gpib_print_error_status,
};

namespace {

// UNKNOWN_URL_TRANSPORT must stay out: its empty scheme has length 0 and would match every URL.
const MeterTransport* const TRANSPORTS[] = {&GPIB_TRANSPORT, &LXI_SOCKET_TRANSPORT, &USBTMC_TRANSPORT};

}  // namespace

const MeterTransport& meter_transport_for_url(const char* url, const char** address) {
  if (url == nullptr || *url == '\0') {
    *address = "";
    return GPIB_TRANSPORT;
  }
  for (const MeterTransport* transport : TRANSPORTS) {
    std::size_t length = std::strlen(transport->scheme);
    if (std::strncmp(url, transport->scheme, length) == 0) {
      *address = url + length;
      return *transport;
    }
  }
  *address = url;
  return UNKNOWN_URL_TRANSPORT;
}

const MeterTransport& meter_transport_for_setting(const char** address) {
  return meter_transport_for_url(std::getenv(METER_VARIABLE), address);
}

bool meter_address_valid(const MeterTransport& transport, const char* address) {
  if (&transport == &GPIB_TRANSPORT) return *address == '\0';  // board 0, address 22: nothing to choose
  return meter_stream_address_valid(transport, address);
}

std::string dmm_location() {
  const char* url = std::getenv(METER_VARIABLE);
  // Same unset-or-empty test as meter_transport_for_url, so the text agrees with the transport
  // chosen.
  if (url != nullptr && *url != '\0') return std::string(url) + " (" + METER_VARIABLE + ")";
  return "gpib:// (GPIB board " + std::to_string(DMM_BOARD) + ", primary address " + std::to_string(DMM_ADDRESS) +
         ", library " + plat_gpib_library_name() + ")";
}
