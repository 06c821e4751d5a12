// Memory dump and memory set.
#include <cstdio>
#include <cstring>

#include "base/heap_buffer.h"
#include "link/usb_link.h"
#include "console/console.h"
#include "tool/memory.h"

namespace {

constexpr std::uint32_t BYTES_PER_LINE = 8;

// Control codes and bytes above 0x7E become blanks, so that they cannot move the cursor or break
// the columns.
char printable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : ' '; }

void print_characters(const std::uint8_t* bytes, std::uint32_t count) {
  set_text_colour(COLOUR_DARK_MAGENTA);
  for (std::uint32_t i = 0; i < count; ++i) std::fputc(printable(bytes[i]), stdout);
  set_text_colour(COLOUR_NORMAL);
}

// `count` must be at least 1: with 0, the last line's characters would be read from before the
// data. memory_dump returns early for that case.
void print_dump(const std::uint8_t* data, std::uint32_t start, std::uint32_t count) {
  char pszAddress[64];
  for (std::uint32_t p = 0; p < count; ++p) {
    if (p % BYTES_PER_LINE == 0) {
      // A line's characters follow its hex bytes, so they are printed when the next line starts;
      // the last line's are printed after the loop.
      if (p != 0) {
        std::fputc(' ', stdout);
        print_characters(data + p - BYTES_PER_LINE, BYTES_PER_LINE);
      }
      std::snprintf(pszAddress, sizeof pszAddress, "%8.8X", static_cast<unsigned>(start + p));  // wraps at 2^32
      print_colour_str(COLOUR_DARK_CYAN, "\n0x%s  ", pszAddress);
    }
    print_colour_int(COLOUR_DARK_YELLOW, "%2.2X ", data[p]);
  }
  set_text_colour(COLOUR_NORMAL);
  // Each missing byte leaves three columns to fill. For 13 bytes the last line has 5, so 3 * 3 + 1
  // = 10 blanks bring its characters under those above.
  std::uint32_t last = count % BYTES_PER_LINE == 0 ? BYTES_PER_LINE : count % BYTES_PER_LINE;
  for (std::uint32_t i = 0; i < (BYTES_PER_LINE - last) * 3 + 1; ++i) std::fputc(' ', stdout);
  print_characters(data + count - last, last);
}

}  // namespace

ServiceResult memory_dump(std::uint32_t start, std::uint32_t count) {
  if (count == 0) return SERVICE_OK;  // nothing to show; the switch's check refuses it anyway
  // The buffer comes first, so that no data is asked for that could not be taken.
  HeapBuffer data(count);
  if (!data.ok()) {
    print_colour(COLOUR_RED, "\n\nUnable to allocate memory for this operation");
    return SERVICE_NO_BUFFER;
  }
  // The device is told the operation, address and count first; the data then comes back through
  // the read pipe.
  UsbCommandBlock usbcb = {USB_CMND_MEMORY_DUMP, start, count};
  std::uint32_t transferred = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for MEMORY DUMP");
    return SERVICE_BLOCK_NOT_WRITTEN;
  }
  std::uint32_t received = 0;
  while (received < count) {
    // One read may bring only part of the data, so each continues behind the bytes already
    // received.
    if (pipe_read(read_pipe, data.get() + received, count - received, &transferred) == 0) {
      print_colour(COLOUR_RED, "\n\nError READING data for MEMORY DUMP");
      return SERVICE_WRITE_FAILED;
    }
    received += transferred;
  }
  // Printing waits until the whole block is in, so a failed read shows no partial dump.
  print_dump(data.get(), start, count);
  return SERVICE_OK;
}

ServiceResult memory_set(std::uint32_t start, std::uint32_t count, std::uint8_t value) {
  HeapBuffer data(count);  // a block even for no bytes
  if (!data.ok()) {
    print_colour(COLOUR_RED, "\n\nUnable to allocate memory for this operation");
    return SERVICE_NO_BUFFER;
  }
  // The repetition is done on the host: the device receives an ordinary memory write with `count`
  // equal bytes.
  std::memset(data.get(), value, count);
  UsbCommandBlock usbcb = {USB_CMND_MEMORY_WRITE, start, count};
  std::uint32_t transferred = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for MEMORY SET");
    return SERVICE_BLOCK_NOT_WRITTEN;
  }
  std::uint32_t sent = 0;
  // With a count of 0 only the command block is sent.
  while (sent < count) {
    // A write that succeeds without moving anything would repeat for ever.
    if (pipe_write(write_pipe, data.get() + sent, count - sent, &transferred) == 0 || transferred == 0) {
      print_colour(COLOUR_RED, "\n\nError WRITING data for MEMORY SET");
      return SERVICE_WRITE_FAILED;
    }
    sent += transferred;
  }
  print_colour(COLOUR_WHITE, "Memory has been set.");
  return SERVICE_OK;
}
