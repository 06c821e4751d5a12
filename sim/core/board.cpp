/*
 * Runs a board's firmware on its own thread: it takes OUT frames from one channel, decodes 12-byte
 * command blocks, serves each in turn and puts the answers on the IN channel. Host traffic passes
 * through HostLink, which logs each frame and applies the configured faults, so the command
 * handlers need not know about most of them. Commands are served one at a time, and a handler may
 * itself read further OUT frames as its data. Closing both channels is what ends the thread,
 * whether by stop or by unplug.
 */
#include "sim/core/board.h"

#include <algorithm>
#include <cstring>

#include "sim/core/host_io.h"
#include "sim/core/instrument.h"

namespace sim {

namespace {

// Least significant byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02
// 01.
void put_word(Frame& frame, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) frame[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t get_word(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr std::uint32_t PAGE_SIZE = 4096;

// The USB command codes the firmware serves.
enum : std::uint32_t {
  FIRMWARE_VERSION = 1,
  QUERY_FIRMWARE = 2,
  LOOPBACK = 4,
  MEMORY_DUMP = 5,
  MEMORY_WRITE = 6,
  USBIO_START = 7,
  BENCH_SOURCE = 21,
};

// Consulted only to answer QUERY_FIRMWARE; Board::serve has its own switch, so a new command must
// be entered in both.
const std::set<std::uint32_t> SUPPORTED_CODES = {FIRMWARE_VERSION, QUERY_FIRMWARE, LOOPBACK, MEMORY_DUMP,
                                                 MEMORY_WRITE,     USBIO_START,    BENCH_SOURCE};

}  // namespace

Frame encode_block(const UsbBlock& block) {
  Frame frame(12);
  put_word(frame, 0, block.command);
  put_word(frame, 4, block.param);
  put_word(frame, 8, block.length);
  return frame;
}

bool decode_block(const Frame& frame, UsbBlock& block) {
  if (frame.size() != 12) return false;
  block = {get_word(frame.data()), get_word(frame.data() + 4), get_word(frame.data() + 8)};
  return true;
}

// Splits at the first '='; without one the value stays empty and the fault takes its default. A
// numeric value that cannot be read makes the std conversion throw rather than return false.
bool Faults::parse(const std::string& text) {
  std::string name = text;
  std::string value;
  if (auto eq = text.find('='); eq != std::string::npos) {
    name = text.substr(0, eq);
    value = text.substr(eq + 1);
  }
  // Base 0 accepts decimal and 0x forms. A bare name gives 0: for stop-after that means no answers
  // at all, for corrupt-loopback the first echo, and for unplug-after no effect, since receive
  // acts only on counts above 0.
  auto number = [&](long fallback) { return value.empty() ? fallback : std::stol(value, nullptr, 0); };
  if (name == "silent") silent = true;
  else if (name == "short-reply") short_reply = true;
  else if (name == "zero-reply") zero_reply = true;
  else if (name == "unplug-after") unplug_after = number(0);
  else if (name == "stop-after") stop_after = number(0);
  else if (name == "corrupt-loopback") corrupt_loopback = number(0);
  else if (name == "full-version") full_version = true;
  else if (name == "unsupported") {
    // "4,0x15" adds 4 and 21. Empty pieces are skipped, so a trailing comma is harmless and a bare
    // name adds nothing.
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      std::string code = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!code.empty()) unsupported.insert(static_cast<std::uint32_t>(std::stoul(code, nullptr, 0)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (Instrument::knows_fault(name)) {
    named[name] = value.empty() ? 1.0 : std::stod(value);
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------

bool HostLink::receive(Frame& frame) {
  if (!board_.out_.pop(frame)) return false;
  board_.log_.transfer(board_.index_, "OUT", frame.data(), frame.size());
  long count = ++board_.out_count_;
  const Faults& faults = board_.config_.faults;
  // The count covers every frame, data as well as blocks. With unplug-after=3 the first two are
  // delivered; the third is logged and counted, then dropped.
  if (faults.unplug_after > 0 && count >= faults.unplug_after) {
    board_.unplug();
    return false;
  }
  return true;
}

bool HostLink::receive_block(UsbBlock& block) {
  Frame frame;
  while (receive(frame)) {
    if (decode_block(frame, block)) return true;
    board_.log_.event(board_.index_, "ignored a transfer of " + std::to_string(frame.size()) + " bytes");
  }
  return false;
}

bool HostLink::receive_bytes(std::size_t length, Frame& data) {
  data.clear();
  Frame frame;
  while (data.size() < length) {
    if (!receive(frame)) return false;
    data.insert(data.end(), frame.begin(), frame.end());
  }
  // Frames are taken whole, so the last may overshoot: 600 bytes wanted from two frames of 512
  // collects 1024 and drops the last 424. A length of 0 reads no frame.
  data.resize(length);
  return true;
}

void HostLink::send(const void* data, std::size_t length, bool is_reply) {
  const Faults& faults = board_.config_.faults;
  if (faults.silent) return;
  // With stop-after=2, answers go out while at most two OUT transfers have arrived; from the third
  // on, nothing is sent or logged.
  if (faults.stop_after >= 0 && board_.out_count_ > faults.stop_after) return;
  if (is_reply && faults.zero_reply) length = 0;
  // Runs after zero-reply, which therefore wins if both are set. A 12-byte block becomes 6 bytes,
  // and a 1-byte reply stays at 1 so that it never turns into an empty one.
  if (is_reply && faults.short_reply && length > 0) length = std::max<std::size_t>(1, length / 2);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  Frame frame(bytes, bytes + length);
  board_.log_.transfer(board_.index_, "IN", frame.data(), frame.size());
  if (!board_.in_sink_ || !board_.in_sink_(frame)) board_.in_.push(std::move(frame));
}

void HostLink::send_block(const UsbBlock& block, bool is_reply) {
  Frame frame = encode_block(block);
  send(frame.data(), frame.size(), is_reply);
}

// ---------------------------------------------------------------------------------

Board::Board(int index, BoardConfig config, SimLog& log)
    : index_(index), config_(std::move(config)), log_(log), instrument_(std::make_unique<Instrument>(*this)) {}

Board::~Board() { stop(); }

void Board::start() { firmware_ = std::thread([this] { firmware_main(); }); }

// The channels must close before the join: the firmware may be blocked waiting for an OUT frame,
// and closing makes that wait return false. A second call finds nothing to join.
void Board::stop() {
  out_.close();
  in_.close();
  if (firmware_.joinable()) firmware_.join();
}

void Board::host_sent(Frame frame) { out_.push(std::move(frame)); }

bool Board::next_in(Frame& frame) { return in_.pop(frame); }

// Can run on the firmware thread, from HostLink::receive, so it closes the channels but must not
// join. The exchange lets the log entry and callback happen once, however many callers arrive.
void Board::unplug() {
  if (unplugged_.exchange(true)) return;
  log_.event(index_, "unplugged");
  out_.close();
  in_.close();
  if (unplug_callback_) unplug_callback_();
}

// Address 0x1234 is byte 0x234 of page 1. Reading an absent page gives 0 without creating it, so
// large dumps do not fill the map.
std::uint8_t Board::memory_at(std::uint32_t address) const {
  auto page = memory_pages_.find(address / PAGE_SIZE);
  return page == memory_pages_.end() ? 0 : page->second[address % PAGE_SIZE];
}

void Board::memory_store(std::uint32_t address, std::uint8_t value) {
  auto& page = memory_pages_[address / PAGE_SIZE];
  if (!page) page = std::make_unique<std::uint8_t[]>(PAGE_SIZE);  // zero-filled
  page[address % PAGE_SIZE] = value;
}

void Board::firmware_main() {
  HostLink link(*this);
  if (firmware_override_) {
    firmware_override_(link);
    return;
  }
  UsbBlock block;
  while (link.receive_block(block)) {
    if (!serve(block, link)) log_.event(index_, "unknown USB command " + std::to_string(block.command));
  }
}

// False means only that the code is unknown. Codes listed under the "unsupported" fault are still
// served here; that fault changes just the query's answer.
bool Board::serve(const UsbBlock& block, HostLink& link) {
  switch (block.command) {
    case QUERY_FIRMWARE: query_firmware(block, link); return true;
    case FIRMWARE_VERSION: firmware_version(link); return true;
    case LOOPBACK: loopback(block, link); return true;
    case MEMORY_DUMP: memory_dump(block, link); return true;
    case MEMORY_WRITE: memory_write(block, link); return true;
    case USBIO_START: usbio_start(link); return true;
    case BENCH_SOURCE: instrument_->command(block, link); return true;
    default: return false;
  }
}

void Board::set_usbio_program(std::function<void(HostLink&)> program) {
  std::lock_guard lock(usbio_program_mutex_);
  usbio_program_ = std::move(program);
}

void Board::usbio_start(HostLink& link) {
  std::function<void(HostLink&)> program;
  {
    // The program is copied under the lock and run after its release, so set_usbio_program never
    // waits for a running program; a replacement takes effect at the next USBIO_START.
    std::lock_guard lock(usbio_program_mutex_);
    program = usbio_program_;
  }
  if (program) program(link);
  else console_program(link);
}

// The code asked about arrives in param, and the verdict, 1 or 0, goes back in param too.
void Board::query_firmware(const UsbBlock& block, HostLink& link) {
  bool supported = SUPPORTED_CODES.count(block.param) != 0 && config_.faults.unsupported.count(block.param) == 0;
  link.send_block({QUERY_FIRMWARE, supported ? 1u : 0u, 0});
}

void Board::firmware_version(HostLink& link) {
  static const char* const fields[5] = {"Dec 22 2026", "17:54:00", "1.0.0 (simulated)", "ADSP-BF548",
                                        "Bench Source Simulator"};
  // Five fields of 32 bytes each. The zero fill terminates every text, as all are shorter than 32;
  // full-version then overwrites the fields with runs of 'A' to 'E', leaving no zero byte.
  Frame record(160, 0);
  for (int i = 0; i < 5; ++i) std::memcpy(record.data() + 32 * i, fields[i], std::strlen(fields[i]));
  if (config_.faults.full_version) {
    for (int i = 0; i < 5; ++i) std::memset(record.data() + 32 * i, 'A' + i, 32);
  }
  link.send(record.data(), record.size());
}

// The block gives the first packet's size, and each packet's first word then steers the loop: bit
// 24 says another follows, the low 24 bits give its size. 0x01000200 asks for 512 bytes more,
// while 0x00000200 ends the loop. A packet under 4 bytes has no such word and also ends it.
void Board::loopback(const UsbBlock& block, HostLink& link) {
  std::uint32_t size = block.length;
  Frame packet;
  for (;;) {
    if (!link.receive_bytes(size, packet)) return;
    // The count runs on across loopback commands. Byte 5 lies beyond the header word, so the
    // change leaves the packet sequence intact.
    if (loopback_count_++ == config_.faults.corrupt_loopback && packet.size() > 5) packet[5] ^= 0xFF;
    // Sent as a non-reply, so short-reply and zero-reply leave echoes whole; silent and stop-after
    // still apply.
    link.send(packet.data(), packet.size(), false);
    if (packet.size() < 4) return;
    std::uint32_t header = get_word(packet.data());
    if ((header & (1u << 24)) == 0) return;  // the host's last packet
    size = header & 0xFFFFFF;
  }
}

void Board::memory_dump(const UsbBlock& block, HostLink& link) {
  Frame data(block.length);
  for (std::uint32_t i = 0; i < block.length; ++i) data[i] = memory_at(block.param + i);  // wraps at 2^32
  link.send(data.data(), data.size());
}

void Board::memory_write(const UsbBlock& block, HostLink& link) {
  Frame data;
  // Uses receive, not receive_block, so data that happen to be 12 bytes long are not taken for a
  // command. The frame is consumed even when length is 0, which keeps it from being read as the
  // next block.
  if (!link.receive(data)) return;  // the data follow as one transfer (possibly of 0 bytes)
  // The shorter of the two counts: surplus data are dropped, and a short transfer leaves the rest
  // of the range as it was.
  std::size_t count = std::min<std::size_t>(data.size(), block.length);
  for (std::size_t i = 0; i < count; ++i) memory_store(block.param + static_cast<std::uint32_t>(i), data[i]);
}

}  // namespace sim
