/*
 * Turns the bytes of a board's transfers into lines of text and follows what the next OUT transfer
 * will be. note_out reads a command block and sets expect in the context, and the transfers after
 * it use that up; note_in records an IO request from the board, which makes later OUT transfers
 * read as answers to it. describe_out only reads the context, so it has to run before note_out
 * gets the same frame. Numbers in a frame go through word_at, which gives 0 past the end, so a
 * short frame prints zeros.
 */
#include "sim/replay/protocol_view.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "trace/little_endian.h"

namespace sim::replay {

namespace {

constexpr std::uint32_t USB_MEMORY_WRITE = 6;
constexpr std::uint32_t IO_STOP = 8;
constexpr std::uint32_t IO_VOLTMETER_READ = 20;

// Not only for printing: io_answer_text takes a 12-byte answer for a reply block when its first
// word is a key here, so a code added or removed also changes how answers are read.
const std::map<std::uint32_t, const char*> USB_NAMES = {
    {1, "USB_CMND_FIRMWARE_VERSION"}, {2, "USB_CMND_QUERY_FIRMWARE"}, {4, "USB_CMND_LOOPBACK"},
    {5, "USB_CMND_MEMORY_DUMP"}, {6, "USB_CMND_MEMORY_WRITE"}, {7, "USBIO_START"}, {8, "USBIO_STOP"},
    {9, "USBIO_FILE_OPEN"}, {10, "USBIO_FILE_CLOSE"}, {11, "USBIO_FILE_READ"}, {12, "USBIO_FILE_READ_REPLY"},
    {13, "USBIO_FILE_WRITE"}, {14, "USBIO_FILE_WRITE_REPLY"}, {15, "USBIO_FILE_SEEK_CUR"},
    {16, "USBIO_FILE_SEEK_END"}, {17, "USBIO_FILE_SEEK_SET"}, {18, "USBIO_FILE_SEEK_REPLY"},
    {19, "USBIO_FILE_OPEN_REPLY"}, {20, "USBIO_VOLTMETER_READ"}, {21, "USB_CMND_BENCH_SOURCE"},
};

// A numbering apart from USB_NAMES, for the second word of a USB_BENCH_SOURCE block: 20 is an
// offset voltage here and a voltmeter read there.
const std::map<std::uint32_t, const char*> INSTRUMENT_NAMES = {
    {2, "KVS_CMND_TEST_JIG_CONTROL"}, {3, "KVS_CMND_TEST_EXT_IRQ"}, {5, "KVS_CMND_CORE_TIMER_TEST"},
    {6, "KVS_CMND_SERIAL_PORT_TEST"}, {9, "KVS_CMND_SERIAL_PORT_READ_SETUP"},
    {10, "KVS_CMND_SERIAL_PORT_WRITE_SETUP"}, {11, "KVS_CMND_DISABLE_SERIAL_CLOCK"},
    {12, "KVS_CMND_ADC_CLOCK_ENABLE"}, {13, "KVS_CMND_CONFIG_CONTROL"}, {14, "KVS_CMND_WRITE_OFFSET_DAC"},
    {15, "KVS_CMND_WRITE_COMPOUND_DAC"}, {16, "KVS_CMND_READ_ADC"}, {18, "KVS_CMND_USER_GP_BITS"},
    {19, "KVS_CMND_OUTPUT_VOLTAGE"}, {20, "KVS_CMND_OFFSET_VOLTAGE"}, {21, "KVS_CMND_VOLTAGE_STEP"},
    {22, "KVS_CMND_SET_SOURCE_CLOCK"}, {23, "KVS_CMND_READ_SOURCE_CLOCK"}, {24, "KVS_CMND_BOOT_FLASH"},
    {25, "KVS_CMND_SET_DEFAULT_CAL_FACTORS"}, {26, "KVS_CMND_CALIBRATE"}, {27, "KVS_CMND_UPLOAD_CAL_FACTORS"},
    {28, "KVS_CMND_ENABLE_STDIO"}, {29, "KVS_CMND_READ_ID"},
};

// The instrument commands whose command block is followed by a parameter block.
const std::map<std::uint32_t, std::uint32_t> BLOCK_SIZES = {
    {19, 16}, {20, 16}, {21, 48}, {13, 4}, {26, 4}, {25, 4}, {18, 4}, {14, 4},
    {15, 16}, {2, 8},   {3, 32},  {9, 28}, {10, 28}, {12, 4}, {16, 24}, {22, 16}, {24, 256},
};

// A code without a name still prints, as its bare number: from USB_NAMES 8 gives "USBIO_STOP (8)"
// and 3 gives "3".
std::string name_of(const std::map<std::uint32_t, const char*>& names, std::uint32_t code) {
  auto found = names.find(code);
  return found != names.end() ? std::string(found->second) + " (" + std::to_string(code) + ")" : std::to_string(code);
}

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts its result at 255 characters, so text of open length, such as hex or quoted data, is
// appended by the callers and not passed through here.
std::string printf_text(const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// The low word comes first: the words 0 and 0x3FF00000 make 1.0. The bits are copied with memcpy
// because reading them through a double pointer would break the aliasing rule.
double double_at(ByteView bytes, std::size_t offset) {
  std::uint64_t bits = static_cast<std::uint64_t>(word_at(bytes, offset + 4)) << 32 | word_at(bytes, offset);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::int32_t int_at(ByteView bytes, std::size_t offset) { return static_cast<std::int32_t>(word_at(bytes, offset)); }

// The first bytes in hex, for data without a layout of its own.
std::string hex(ByteView bytes) {
  constexpr std::size_t SHOWN = 24;
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < SHOWN; ++i) text += printf_text(i == 0 ? "%02x" : " %02x", bytes[i]);
  if (bytes.size() > SHOWN) text += " ...";
  return text;
}

std::string quoted(const std::uint8_t* data, std::size_t size) {
  std::string text = "\"";
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned, so that 0xff is above 0x7e in the tests below and prints as \xff; a signed char
    // would be widened to a negative number.
    const std::uint8_t c = data[i];
    if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else if (c == '"' || c == '\\') text += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) text += printf_text("\\x%02x", c);
    else text += static_cast<char>(c);
  }
  return text + "\"";
}

// The offsets lie inside the block because note_out expects parameters only when the length is the
// one in BLOCK_SIZES, and describe_out checks that the frame has that length. Code 21, for one,
// has 48 bytes and is read up to byte 28.
std::string parameters_text(std::uint32_t code, ByteView b) {
  switch (code) {
    case 19: return printf_text("range %d, %.6f V", int_at(b, 4), double_at(b, 8));
    case 20: return printf_text("%.6f V", double_at(b, 8));
    case 21:
      return printf_text("%.6f to %.6f V, %d points, %d cycles, enable %u", double_at(b, 0), double_at(b, 8),
                         int_at(b, 16), int_at(b, 20), word_at(b, 24));
    case 13: return printf_text("hardware configuration %d", int_at(b, 0));
    case 25:
    case 26: return printf_text("calibration type %d", int_at(b, 0));
    case 14: return printf_text("offset DAC code 0x%04x", word_at(b, 0));
    case 15: return printf_text("range %d, minor 0x%04x, major 0x%04x", int_at(b, 0), word_at(b, 4), word_at(b, 8));
    case 2: return printf_text("jig output %d, interrupt line %u", int_at(b, 0), word_at(b, 4));
    // The smallest unit is stored first, so the words are read backwards: 5, 30, 14, 2 prints "day
    // 2 14:30:05".
    case 22:
      return printf_text("day %d %02u:%02u:%02u", int_at(b, 12), word_at(b, 8), word_at(b, 4), word_at(b, 0));
    // The name may fill the whole block without a NUL, so the search for its end is bounded by the
    // block's size.
    case 24: return "file " + quoted(b.data(), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
    default: return hex(b);
  }
}

std::string block_text(ByteView b) {
  const std::uint32_t command = word_at(b, 0);
  const std::uint32_t param = word_at(b, 4);
  const std::uint32_t length = word_at(b, 8);
  std::string text = printf_text("command block {%u, %u, %u} ", command, param, length) + name_of(USB_NAMES, command);
  if (command == USB_BENCH_SOURCE) text += ", instrument command " + name_of(INSTRUMENT_NAMES, param);
  return text;
}

std::string io_answer_text(const BoardContext& context, ByteView b) {
  const std::string request = name_of(USB_NAMES, context.io_request);
  if (context.io_request == IO_VOLTMETER_READ && b.size() == 8) {
    return printf_text("IO-service answer to %s: reading %.9f V", request.c_str(), double_at(b, 0));
  }
  // Twelve bytes alone do not make a reply block, since file data can have that length too;
  // without a known code in front they are shown as data.
  if (b.size() == 12 && USB_NAMES.count(word_at(b, 0)) != 0) {
    return printf_text("IO-service reply {%u, %d, %u} to ", word_at(b, 0), int_at(b, 4), word_at(b, 8)) + request;
  }
  return "IO-service data for " + request + ", " + std::to_string(b.size()) + " bytes: " + hex(b);
}

// Codes 8 to 20 are left out because they belong to the IO service: a 12-byte reply headed by 12
// must not be taken for a new command.
bool host_block_code(std::uint32_t code) {
  return code == 1 || code == 2 || code == 4 || code == 5 || code == 6 || code == 7 || code == 21;
}

}  // namespace

std::uint32_t word_at(ByteView bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  return static_cast<std::uint32_t>(get_le(bytes.data() + offset, 4));
}

void note_out(BoardContext& c, ByteView frame) {
  switch (c.expect) {
    case Expect::loopback:
      // Loopback packets follow one another until one lacks the LOOPBACK_MORE bit or is too short
      // to hold it.
      if (frame.size() < 4 || (word_at(frame, 0) & LOOPBACK_MORE) == 0) c.expect = Expect::block;
      return;
    case Expect::parameters:
    case Expect::memory_data:
      // One transfer uses up the expectation whatever its size, and the command, param and length
      // of its block stay in the context.
      c.expect = Expect::block;
      return;
    case Expect::block: break;
  }
  if (frame.size() != 12 || !host_block_code(word_at(frame, 0))) return;  // an IO-service answer, or junk
  c.command = word_at(frame, 0);
  c.param = word_at(frame, 4);
  c.length = word_at(frame, 8);
  // A new command ends the IO request; otherwise the host's later transfers would be described as
  // answers to it.
  c.io_request = 0;
  // A parameter block is expected only if the length agrees with the table: after {21, 19, 16} one
  // follows, after {21, 19, 0} the next transfer is read as a block again.
  auto block = BLOCK_SIZES.find(c.param);
  if (c.command == USB_LOOPBACK) c.expect = Expect::loopback;
  else if (c.command == USB_MEMORY_WRITE) c.expect = Expect::memory_data;
  else if (c.command == USB_BENCH_SOURCE && block != BLOCK_SIZES.end() && block->second == c.length && c.length > 0) {
    c.expect = Expect::parameters;
  }
}

void note_in(BoardContext& c, ByteView frame) {
  if (c.expect != Expect::block || frame.size() != 12) return;
  const std::uint32_t code = word_at(frame, 0);
  // Code 20 from the board sets the request to 20, code 8 clears it, and a code outside 8 to 20
  // leaves it as it was.
  if (code >= IO_STOP && code <= IO_VOLTMETER_READ) c.io_request = code == IO_STOP ? 0 : code;
}

std::string describe_out(const BoardContext& c, ByteView frame) {
  switch (c.expect) {
    case Expect::loopback:
      // The first word holds a number in its low 24 bits and the flag in bit 24: 0x01000040 prints
      // "next 64, more".
      return printf_text("loopback packet of %u bytes, next %u, %s", static_cast<unsigned>(frame.size()), word_at(frame, 0) & 0xFFFFFF,
                         (word_at(frame, 0) & LOOPBACK_MORE) != 0 ? "more" : "last");
    case Expect::memory_data: return "memory write data, " + std::to_string(frame.size()) + " bytes: " + hex(frame);
    case Expect::parameters:
      // A frame of another length is not forced into the layout but described by the general cases
      // below.
      if (frame.size() == c.length) {
        return "parameter block of " + name_of(INSTRUMENT_NAMES, c.param) + ": " + parameters_text(c.param, frame);
      }
      break;
    case Expect::block: break;
  }
  if (c.io_request != 0 && !(frame.size() == 12 && host_block_code(word_at(frame, 0)))) return io_answer_text(c, frame);
  if (frame.size() == 12) return block_text(frame);
  return std::to_string(frame.size()) + " bytes: " + hex(frame);
}

std::string describe_meter_step(const Step& s) {
  switch (s.call) {
    case 1:
      return printf_text("ibdev(board %d, pad %d, sad %d, tmo %d, eot %d, eos %d)", s.arguments[0], s.arguments[1],
                         s.arguments[2], s.arguments[3], s.arguments[4], s.arguments[5]);
    case 2: return "ibclr";
    case 3: return "ibwrt " + quoted(s.data.data(), s.data.size());
    // A captured call keeps this argument at index 1, a request at index 0; describe_meter_request
    // prints the same words, so that the two can be compared in a report.
    case 4: return printf_text("ibrd of up to %d bytes", s.arguments[1]);
    default: return printf_text("ibonl(%d)", s.arguments[1]);
  }
}

std::string describe_meter_request(const simgpib::Request& r, const std::string& payload) {
  switch (r.op) {
    case simgpib::OP_OPEN:
      return printf_text("ibdev(board %d, pad %d, sad %d, tmo %d, eot %d, eos %d)", r.args[0], r.args[1], r.args[2],
                         r.args[3], r.args[4], r.args[5]);
    case simgpib::OP_CLEAR: return "ibclr";
    case simgpib::OP_WRITE:
      return "ibwrt " + quoted(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    case simgpib::OP_READ: return printf_text("ibrd of up to %d bytes", r.args[0]);
    case simgpib::OP_ONLINE: return printf_text("ibonl(%d)", r.args[0]);
    default: return printf_text("GPIB request %u", r.op);
  }
}

}  // namespace sim::replay
