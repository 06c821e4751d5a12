#include "usbio/service_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "events/run_events.h"

namespace {

// A read that brings no whole request (a USB I/O error, a short or zero-length
// transfer) is tried again after a pause that doubles up to a bound, so that a board in
// trouble does not spin a core while it is waited for; a whole request starts the
// pauses afresh.
constexpr std::chrono::milliseconds FIRST_RETRY_PAUSE{1};
constexpr std::chrono::milliseconds LONGEST_RETRY_PAUSE{64};

}  // namespace

RequestRead receive_request(UsbCommandBlock& usbcb) {
  std::chrono::milliseconds pause = FIRST_RETRY_PAUSE;
  for (;;) {
    std::uint32_t moved = 0;
    if (pipe_read(read_pipe, &usbcb, sizeof usbcb, &moved) != 0) {
      if (moved == sizeof usbcb) return RequestRead::received;
    } else if (link_device_gone()) {
      return RequestRead::device_gone;
    }
    events_check_stop();  // a run stopped while the instrument is silent ends here
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, LONGEST_RETRY_PAUSE);
  }
}

HeapBuffer allocate_request_buffer(std::uint32_t count, std::uint32_t extra) {
  if (count > MAX_REQUEST_BYTES) return HeapBuffer();
  // Both are small enough here for the sum to fit even in a 32-bit size_t.
  return HeapBuffer(static_cast<std::size_t>(count) + extra);
}

bool receive_request_data(void* buffer, std::uint32_t length) {
  if (length == 0) return true;
  std::uint32_t moved = 0;
  // In blocking mode a short transfer is not a failure of the pipe, but the rest of the
  // buffer would hold nothing the device sent.
  return pipe_read(read_pipe, buffer, length, &moved) != 0 && moved == length;
}

bool send_reply_block(std::uint32_t command, std::uint32_t param, std::uint32_t length) {
  UsbCommandBlock usbcb = {command, param, length};
  return send_reply_data(&usbcb, sizeof usbcb);
}

bool send_reply_data(const void* data, std::uint32_t length) {
  std::uint32_t moved = 0;
  return pipe_write(write_pipe, data, length, &moved) != 0;
}
