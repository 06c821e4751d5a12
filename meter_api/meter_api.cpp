// The voltmeter library's functions: the diagnostics' own meter driver (dmm/), opened on a
// URL and model given rather than set. Handles count up from 1, so that a handle closed
// (or one from before) never names a later meter.
#include <cstdio>
#include <cstring>

#include "dmm/dmm.h"
#include "dmm/meter_model.h"
#include "dmm/meter_transport.h"
#include "meter_api/bench_meter.h"

namespace {

int open_handle = 0;  // the open meter's handle, 0 when none is open
// Moves only when an open succeeds and is not reset by a close. After handle 1 is closed the next
// meter gets 2, so a late call with 1 fails is_open.
int last_handle = 0;

void print_url_forms() { std::printf("gpib://, tcpip://HOST[:PORT], usbtmc:///dev/usbtmcN"); }

// Returns the code it is given, so that a caller can print and return in one statement. The number
// goes to printf even when the message has no %d; surplus arguments are ignored.
unsigned long fail(unsigned long code, const char* message, int number = 0) {
  std::printf(message, number);
  return code;
}

// The test against 0 matters while no meter is open: open_handle is then 0 too, and a caller's
// handle 0 would otherwise match it.
bool is_open(int handle) { return handle != 0 && handle == open_handle; }

unsigned long bad_handle(int handle) {
  return fail(BENCH_METER_ERR_BAD_HANDLE, "Meter handle %d is not open\n", handle);
}

constexpr const char* NULL_ARGUMENT = "Meter call with a NULL pointer\n";

}  // namespace

extern "C" unsigned int bench_meter_api_version(void) { return BENCH_METER_API_VERSION; }

extern "C" unsigned long bench_meter_open(const char* url, const char* model, int* handle) {
  if (handle == nullptr) return fail(BENCH_METER_ERR_NULL_ARGUMENT, NULL_ARGUMENT);
  *handle = 0;
  // The handle is already 0 here, so it stays 0 on this and every later error return.
  if (open_handle != 0) return fail(BENCH_METER_ERR_IN_USE, "A meter is open already (handle %d)\n", open_handle);
  const char* address = "";
  const MeterTransport& transport = meter_transport_for_url(url, &address);
  if (!meter_address_valid(transport, address)) {
    std::printf("Meter URL not valid: '%.100s' (", url);
    print_url_forms();
    std::printf(")\n");
    return BENCH_METER_ERR_BAD_URL;
  }
  // An unknown name is told by this flag and not by the pointer returned. Address and model are
  // both checked before the driver is touched.
  bool known = true;
  const MeterModel* chosen = meter_model_named(model, &known);
  if (!known) {
    std::printf("Unknown meter model '%.32s' (", model);
    print_meter_model_names();
    std::printf(")\n");
    return BENCH_METER_ERR_UNKNOWN_MODEL;
  }
  dmm_offline();  // the driver starts from no connection, whatever a failed open left
  DmmInitResult result = dmm_init_meter(transport, address, chosen);
  // Both failure returns leave open_handle at 0, so the caller can open again without a close.
  if (result == DmmInitResult::not_opened) return BENCH_METER_ERR_NOT_REACHED;
  if (result == DmmInitResult::no_answer) return BENCH_METER_ERR_NO_ANSWER;
  open_handle = ++last_handle;
  *handle = open_handle;
  return BENCH_METER_OK;
}

extern "C" unsigned long bench_meter_configure(int handle, double range, int nplc, double delay, int auto_zero) {
  if (!is_open(handle)) return bad_handle(handle);
  dmm_configure(range, nplc, delay, auto_zero != 0 ? DMM_AUTO_ZERO_ON : DMM_AUTO_ZERO_OFF);
  return BENCH_METER_OK;
}

extern "C" unsigned long bench_meter_read(int handle, double* volts) {
  // Checked before the handle, so a call with both wrong reports the NULL pointer.
  if (volts == nullptr) return fail(BENCH_METER_ERR_NULL_ARGUMENT, NULL_ARGUMENT);
  if (!is_open(handle)) return bad_handle(handle);
  *volts = dmm_read();
  // The value is stored before this test, so a failed reading overwrites *volts as well.
  if (dmm_read_failed()) return fail(BENCH_METER_ERR_NO_READING, "No reading from the meter\n");
  return BENCH_METER_OK;
}

extern "C" unsigned long bench_meter_identification(int handle, char* buffer, unsigned long size) {
  if (buffer == nullptr || size == 0) return fail(BENCH_METER_ERR_NULL_ARGUMENT, NULL_ARGUMENT);
  if (!is_open(handle)) return bad_handle(handle);
  // A size of 8 keeps at most 7 characters and the terminator; a cut text still returns OK.
  std::snprintf(buffer, size, "%s", dmm_identification());
  return BENCH_METER_OK;
}

extern "C" unsigned long bench_meter_close(int handle) {
  if (!is_open(handle)) return bad_handle(handle);
  dmm_offline();
  open_handle = 0;
  return BENCH_METER_OK;
}
