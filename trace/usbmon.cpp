#include "trace/usbmon.h"

#include <cstring>

#include "trace/little_endian.h"

namespace {

constexpr std::uint8_t URB_BULK = 3;
constexpr char EVENT_SUBMIT = 'S';
constexpr char EVENT_COMPLETE = 'C';
constexpr char NO_SETUP = '-';           // not a control transfer
constexpr char NO_DATA_IN_SUBMIT = '<';  // an IN transfer's data comes with its completion
constexpr char NO_DATA_OUT_DONE = '>';   // an OUT transfer's data went with its submission

}  // namespace

void usbmon_header(const UsbmonEvent& event, std::uint8_t (&header)[USBMON_HEADER_SIZE]) {
  std::memset(header, 0, sizeof header);
  const bool in = (event.endpoint & 0x80) != 0;
  put_le(header + 0, event.id, 8);
  header[8] = static_cast<std::uint8_t>(event.submission ? EVENT_SUBMIT : EVENT_COMPLETE);
  header[9] = URB_BULK;
  header[10] = event.endpoint;
  header[11] = event.device;
  put_le(header + 12, event.bus, 2);
  header[14] = static_cast<std::uint8_t>(NO_SETUP);
  if (event.data_length == 0 && in == event.submission) {
    header[15] = static_cast<std::uint8_t>(in ? NO_DATA_IN_SUBMIT : NO_DATA_OUT_DONE);
  }
  put_le(header + 16, event.timestamp_us / 1000000, 8);
  put_le(header + 24, event.timestamp_us % 1000000, 4);
  put_le(header + 28, static_cast<std::uint32_t>(event.status), 4);
  put_le(header + 32, event.urb_length, 4);
  put_le(header + 36, event.data_length, 4);
  // setup bytes, interval, start frame, transfer flags and descriptor count stay zero
}
