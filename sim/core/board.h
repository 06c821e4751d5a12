// One simulated board: the firmware that takes the host's OUT transfers and produces IN
// transfers. It knows nothing of how it is reached; an adapter (sockets, usbfs, named
// pipes) moves frames between the host and the board's two channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sim/core/frame_channel.h"
#include "sim/core/sim_log.h"

namespace sim {

class Instrument;

struct UsbBlock {
  std::uint32_t command = 0;
  std::uint32_t param = 0;
  std::uint32_t length = 0;
};

Frame encode_block(const UsbBlock& block);
bool decode_block(const Frame& frame, UsbBlock& block);  // false unless exactly 12 bytes

// Faults a board can carry, by name (see Faults::parse for the names).
struct Faults {
  bool silent = false;                // never answers anything
  bool short_reply = false;           // replies come back cut to half their length
  bool zero_reply = false;            // replies come back as zero-length transfers
  long unplug_after = -1;             // unplugged as the Nth OUT transfer arrives (it is not served)
  long stop_after = -1;               // stops answering once this many OUT transfers arrived
  long corrupt_loopback = -1;         // this loopback echo (0 = first) gets byte 5 changed
  bool full_version = false;          // every version field fills its 32 bytes, no terminator
  std::set<std::uint32_t> unsupported;  // USB command codes the query denies
  std::map<std::string, double> named;  // faults of the instrument model, by name

  // Applies one "name" or "name=value"; false when the name is unknown.
  bool parse(const std::string& text);
};

struct BoardConfig {
  std::uint32_t instrument_id = 0;
  Faults faults;
};

class Board;

// The firmware's view of its two bulk endpoints.
class HostLink {
 public:
  explicit HostLink(Board& board) : board_(board) {}
  // Next OUT transfer; false once the board stops or is unplugged.
  bool receive(Frame& frame);
  // Next OUT transfer that is a 12-byte block; other frames are logged and skipped.
  bool receive_block(UsbBlock& block);
  // Collects OUT transfers until `length` bytes arrived (zero-length ones count as empty).
  bool receive_bytes(std::size_t length, Frame& data);
  // One IN transfer (subject to the board's reply faults when `is_reply`).
  void send(const void* data, std::size_t length, bool is_reply = true);
  void send_block(const UsbBlock& block, bool is_reply = true);
  Board& board() { return board_; }

 private:
  Board& board_;
};

class Board {
 public:
  Board(int index, BoardConfig config, SimLog& log);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  void start();
  void stop();

  // The adapters' side: OUT frames go in, IN frames come out.
  void host_sent(Frame frame);
  // Or the adapter hands the firmware a way to read OUT frames itself (see FrameChannel),
  // and one to send IN frames itself: `sink` takes a frame it has dealt with (true) or
  // leaves it to next_in (false). Both are set before the firmware's first OUT frame and
  // cleared once it has stopped.
  void set_out_source(FrameChannel::Source source) { out_.set_source(std::move(source)); }
  void set_in_sink(std::function<bool(const Frame&)> sink) { in_sink_ = std::move(sink); }
  bool next_in(Frame& frame);  // blocks; false once stopped or unplugged
  bool unplugged() const { return unplugged_; }
  // The firmware has served every OUT transfer it was given and waits for the next.
  bool idle() const { return out_.idle(); }
  // Called (from the firmware thread) when the board is unplugged.
  void on_unplug(std::function<void()> callback) { unplug_callback_ = std::move(callback); }
  // What the firmware runs on USBIO_START (a test's script); empty: its console program.
  void set_usbio_program(std::function<void(HostLink&)> program);
  // What the board runs in place of its firmware (a replay); set before start().
  void set_firmware(std::function<void(HostLink&)> firmware) { firmware_override_ = std::move(firmware); }
  // Unplugs the board: every connection is cut and nothing more is read or sent.
  void unplug();

  int index() const { return index_; }
  const BoardConfig& config() const { return config_; }
  SimLog& log() { return log_; }
  Instrument& instrument() { return *instrument_; }

  // Memory of the board: a sparse 32-bit address space, zero where never written.
  std::uint8_t memory_at(std::uint32_t address) const;
  void memory_store(std::uint32_t address, std::uint8_t value);

 private:
  friend class HostLink;
  void firmware_main();
  bool serve(const UsbBlock& block, HostLink& link);
  void usbio_start(HostLink& link);
  void query_firmware(const UsbBlock& block, HostLink& link);
  void firmware_version(HostLink& link);
  void loopback(const UsbBlock& block, HostLink& link);
  void memory_dump(const UsbBlock& block, HostLink& link);
  void memory_write(const UsbBlock& block, HostLink& link);

  int index_;
  BoardConfig config_;
  SimLog& log_;
  std::unique_ptr<Instrument> instrument_;
  FrameChannel out_;
  FrameChannel in_;
  std::function<bool(const Frame&)> in_sink_;
  std::thread firmware_;
  std::atomic<bool> unplugged_{false};
  std::atomic<long> out_count_{0};
  long loopback_count_ = 0;
  std::function<void()> unplug_callback_;
  std::function<void(HostLink&)> firmware_override_;
  std::mutex usbio_program_mutex_;
  std::function<void(HostLink&)> usbio_program_;
  std::map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> memory_pages_;
};

}  // namespace sim
