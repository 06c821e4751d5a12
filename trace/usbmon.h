// The 64-byte event header of Linux usbmon's binary interface (link type
// LINKTYPE_USB_LINUX_MMAPPED), which Wireshark's USB dissector reads: one per submission
// and one per completion of a transfer, followed by the data the event carries.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t USBMON_HEADER_SIZE = 64;

inline constexpr std::uint8_t USB_ENDPOINT_OUT = 0x01;  // the write pipe's bulk endpoint
inline constexpr std::uint8_t USB_ENDPOINT_IN = 0x81;   // the read pipe's

// Outcomes as usbmon reports them: Linux errno values, negated, whatever the host is.
inline constexpr std::int32_t USB_STATUS_OK = 0;
inline constexpr std::int32_t USB_STATUS_IN_PROGRESS = -115;  // -EINPROGRESS: a submission
inline constexpr std::int32_t USB_STATUS_TIMED_OUT = -110;    // -ETIMEDOUT
inline constexpr std::int32_t USB_STATUS_CANCELLED = -104;    // -ECONNRESET: abandoned and cancelled
inline constexpr std::int32_t USB_STATUS_SHORT = -121;        // -EREMOTEIO: completed with the wrong count
inline constexpr std::int32_t USB_STATUS_DEVICE_GONE = -19;   // -ENODEV

struct UsbmonEvent {
  std::uint64_t id;         // the same for a transfer's submission and completion
  bool submission;          // false: the completion
  std::uint8_t endpoint;    // with the direction bit 0x80 for IN
  std::uint8_t device;      // device address on the bus
  std::uint16_t bus;
  std::uint64_t timestamp_us;
  std::int32_t status;
  std::uint32_t urb_length;   // submission: the length asked for; completion: the count moved
  std::uint32_t data_length;  // bytes of data that follow the header
};

// Fills the little-endian header of `event`.
void usbmon_header(const UsbmonEvent& event, std::uint8_t (&header)[USBMON_HEADER_SIZE]);
