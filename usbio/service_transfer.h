// The IO service's transfers on the device link: the request blocks it waits for, the
// data that follows a request, and the reply blocks and data it sends back.
#pragma once

#include <cstdint>

#include "base/heap_buffer.h"
#include "link/usb_link.h"

// The largest byte count one read or write request (or open-information block) may
// carry; a buffer for more than this is not allocated and the request fails as an
// allocation failure. It keeps a count from the device from asking the host for
// gigabytes, and N + 4 from wrapping on 32-bit hosts.
inline constexpr std::uint32_t MAX_REQUEST_BYTES = 64u * 1024 * 1024;

enum class [[nodiscard]] RequestRead { received, device_gone };

inline const char* to_text(RequestRead result) {
  switch (result) {
    case RequestRead::received: return "received";
    case RequestRead::device_gone: return "device gone";
  }
  return "unknown";  // a value from outside the enumeration
}

// Waits for the next whole 12-byte request. Failed and short reads are repeated (the
// device may take as long as it likes); only a board that is gone ends the wait.
RequestRead receive_request(UsbCommandBlock& usbcb);

// A buffer of count + extra bytes for a request's data; empty (not ok()) when it cannot
// be had, also when the count is above MAX_REQUEST_BYTES.
HeapBuffer allocate_request_buffer(std::uint32_t count, std::uint32_t extra);
// Reads exactly `length` bytes of a request's data as one transfer; false when the
// transfer fails or brings fewer bytes. A count of 0 reads nothing.
bool receive_request_data(void* buffer, std::uint32_t length);

// Writes a reply block {command, param, length} on the write pipe; true when it went out.
bool send_reply_block(std::uint32_t command, std::uint32_t param, std::uint32_t length);
// Writes `length` bytes of reply data as one transfer; true when it went out.
bool send_reply_data(const void* data, std::uint32_t length);
