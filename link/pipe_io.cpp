/*
 * Runs single pipe transfers, blocking or overlapped as overlapped_io says, and reports them to
 * the USB trace when it is on. Traced or not, a call ends in write_transfer or read_transfer,
 * whose finish function records the outcome in last_status and last_length_ok. Both directions
 * share these two, so trace_status and link_device_gone must be asked before the next transfer
 * overwrites them.
 */
#include "link/usb_link.h"
#include "platform/trace_setting.h"

namespace {

PlatIoStatus last_status = PlatIoStatus::ok;
// Kept beside last_status because failed covers both a system error and a wrong count;
// trace_status needs to tell them apart.
bool last_length_ok = true;

// Applies the overlapped success rules: signalled in time, a true result, and the
// length rule of the direction. A failed transfer is cancelled before the next one.
int finish_overlapped(PlatHandle handle, PlatIoStatus status, bool length_ok) {
  bool ok = status == PlatIoStatus::ok && length_ok;
  // Only a completed transfer of the wrong length is turned into failed; a time-out with a short
  // count stays timed_out.
  last_status = status == PlatIoStatus::ok && !length_ok ? PlatIoStatus::failed : status;
  last_length_ok = length_ok;
  if (!ok) plat_pipe_cancel(handle);
  return ok ? 1 : 0;
}

int finish_blocking(PlatIoStatus status) {
  last_status = status;
  // Blocking transfers have no length rule, so this clears what an earlier overlapped one left.
  last_length_ok = true;
  return status == PlatIoStatus::ok ? 1 : 0;
}

int write_transfer(PlatHandle handle, const void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  *transferred = 0;
  if (!overlapped_io) return finish_blocking(plat_pipe_write_blocking(handle, buffer, length, transferred));
  PlatIoStatus status =
      plat_pipe_write_overlapped(handle, buffer, length, transferred, &write_overlapped, PIPE_TIMEOUT_MS);
  return finish_overlapped(handle, status, *transferred == length);
}

int read_transfer(PlatHandle handle, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  *transferred = 0;
  if (!overlapped_io) return finish_blocking(plat_pipe_read_blocking(handle, buffer, length, transferred));
  PlatIoStatus status =
      plat_pipe_read_overlapped(handle, buffer, length, transferred, &read_overlapped, PIPE_TIMEOUT_MS);
  // A zero-length completion is a success; any other short count is not.
  return finish_overlapped(handle, status, *transferred == 0 || *transferred == length);
}

// ---------------------------------------------------------------------------------
// The trace's view of a transfer: the open board is bus 1, device device_number + 1
// (usbmon's addresses start at 1), and the outcome is usbmon's status.

constexpr std::uint16_t TRACE_BUS = 1;

std::uint8_t trace_device() { return static_cast<std::uint8_t>(device_number + 1); }

std::int32_t trace_status(int ok) {
  if (ok != 0) return USB_STATUS_OK;
  switch (last_status) {
    case PlatIoStatus::timed_out: return USB_STATUS_TIMED_OUT;
    case PlatIoStatus::device_gone: return USB_STATUS_DEVICE_GONE;
    // An overlapped read of 12 bytes that completes with 5 is reported as short; a failure whose
    // count passed the length rule is reported as cancelled.
    default: return last_length_ok ? USB_STATUS_CANCELLED : USB_STATUS_SHORT;
  }
}

template <typename Buffer, typename Transfer>
int traced(std::uint8_t endpoint, PlatHandle handle, Buffer buffer, std::uint32_t length, std::uint32_t* transferred,
           Transfer transfer) {
  // The callers' trace_maybe_on test is only a first filter. When this one says no, the transfer
  // still runs, just unrecorded.
  if (!trace_started_from_settings()) return transfer(handle, buffer, length, transferred);
  UsbTraceTransfer event = trace_usb_submit(TRACE_BUS, trace_device(), endpoint, buffer, length);
  int ok = transfer(handle, buffer, length, transferred);
  // Must directly follow the transfer, since trace_status reads the outcome that transfer left.
  trace_usb_complete(event, trace_status(ok), buffer, *transferred);
  return ok;
}

}  // namespace

int pipe_write(PlatHandle handle, const void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  if (trace_maybe_on()) [[unlikely]] {
    return traced(USB_ENDPOINT_OUT, handle, buffer, length, transferred, write_transfer);
  }
  return write_transfer(handle, buffer, length, transferred);
}

int pipe_read(PlatHandle handle, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  if (trace_maybe_on()) [[unlikely]] return traced(USB_ENDPOINT_IN, handle, buffer, length, transferred, read_transfer);
  return read_transfer(handle, buffer, length, transferred);
}

// False before the first transfer, as last_status starts at ok.
bool link_device_gone() { return last_status == PlatIoStatus::device_gone; }
