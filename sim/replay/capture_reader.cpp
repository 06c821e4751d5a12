/*
 * Turns the bytes of a capture into the ordered steps of a replay. Both entry points first settle
 * where the bytes live, then parse_bytes has read_pcapng hand each packet to join. A USB
 * submission appends a step and its completion fills in that same step, found by the usbmon id,
 * while a meter call is a whole step by itself. The Joiner carries the open transfers and the
 * first packet fault between packets. The steps' data point into the capture's bytes, so these
 * must stay in place as long as the steps are used.
 */
#include "sim/replay/capture_reader.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/settings.h"
#include "sim/replay/pcapng_reader.h"
#include "trace/gpib_record.h"
#include "trace/little_endian.h"
#include "trace/pcapng_writer.h"
#include "trace/usbmon.h"

namespace sim::replay {

namespace {

constexpr int MOST_BOARDS = 64;  // the most the simulator serves
// A guess at the steps' count, to hold them without moving them as they come: a transfer
// of the loopback's 4 KB packets takes some 4.3 KB of the capture, a smaller one less
// (the steps then grow past the guess).
constexpr std::size_t CAPTURE_BYTES_PER_STEP = 1024;

// Goes through the unsigned 32-bit value to keep the bit pattern: the bytes FF FF FF FF give -1,
// not 4294967295.
std::int32_t le32s(const std::uint8_t* at) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(at, 4))); }

struct Joiner {
  Capture* capture;
  CaptureProblem* problem;
  // Holds indexes, not pointers, because the steps may move in memory when their vector grows.
  std::map<std::uint64_t, std::size_t> open;  // usbmon id: its step, until it completes
  bool failed = false;  // at a packet: the packets after it are not joined

  // Returns false so that a check can report and leave in one statement. The first fault stays,
  // since join skips the packets after it.
  bool fail(CaptureError error, const PcapngPacket& packet, const std::string& text) {
    *problem = {error, "packet " + std::to_string(packet.number) + ": " + text};
    failed = true;
    return false;
  }
};

bool cut(const PcapngPacket& packet) { return packet.original_length > packet.length; }

// Appends the step when the transfer is submitted, so steps stand in the order of submission even
// when transfers complete in another order.
bool add_submission(Joiner& j, const PcapngPacket& p, std::uint64_t id, const std::uint8_t* data, std::uint32_t kept) {
  const std::uint8_t* h = p.data;
  const int device = h[11];
  const std::uint8_t endpoint = h[10];
  if (device < 1) return j.fail(CaptureError::corrupt, p, "a transfer of device 0");
  if (device > MOST_BOARDS) return j.fail(CaptureError::not_replayable, p, "more boards than the simulator serves");
  if (endpoint != USB_ENDPOINT_OUT && endpoint != USB_ENDPOINT_IN) {
    return j.fail(CaptureError::not_replayable, p, "a transfer on endpoint " + std::to_string(endpoint));
  }
  // Only an id still open is a duplicate: add_completion takes it out of the map, so a later
  // transfer may use it again.
  if (j.open.count(id) != 0) return j.fail(CaptureError::corrupt, p, "a transfer submitted twice");
  Step step;
  step.kind = endpoint == USB_ENDPOINT_OUT ? StepKind::usb_out : StepKind::usb_in;
  step.packet = p.number;
  step.started_us = p.timestamp_us;
  step.board = device - 1;
  step.length = static_cast<std::uint32_t>(get_le(h + 32, 4));
  // An OUT transfer's data come with its submission, and all the bytes asked must be there. An IN
  // transfer gets its data from the completion.
  if (step.kind == StepKind::usb_out) {
    if (kept != step.length) return j.fail(CaptureError::corrupt, p, "an OUT transfer without its data");
    step.data = {data, kept};
  }
  // Devices count from 1 and boards from 0: device 3 is board 2 and raises the count to at least
  // 3.
  j.capture->board_count = std::max(j.capture->board_count, device);
  // Taken before the push, the size is the index the new step will have.
  j.open[id] = j.capture->steps.size();
  j.capture->steps.push_back(std::move(step));
  return true;
}

// Fills in the step its submission made. The reference to it holds because nothing is appended to
// the steps here.
bool add_completion(Joiner& j, const PcapngPacket& p, std::uint64_t id, const std::uint8_t* data, std::uint32_t kept) {
  auto found = j.open.find(id);
  if (found == j.open.end()) return j.fail(CaptureError::corrupt, p, "the completion of a transfer never submitted");
  Step& step = j.capture->steps[found->second];
  j.open.erase(found);
  step.finished_us = p.timestamp_us;
  step.status = le32s(p.data + 28);
  const auto moved = static_cast<std::uint32_t>(get_le(p.data + 32, 4));
  if (step.kind == StepKind::usb_in) {
    // An IN transfer may bring less than was asked, never more: of 4096 asked, 512 may come, and
    // then exactly 512 bytes must be kept.
    if (kept != moved || moved > step.length) return j.fail(CaptureError::corrupt, p, "an IN transfer without its data");
    step.data = {data, kept};
  }
  return true;
}

// The header length is checked before any field is read, which also keeps the subtraction below
// from wrapping. A cut packet is sorted out before the data length is compared, so it is reported
// as not replayable and not as corrupt.
bool add_usb(Joiner& j, const PcapngPacket& p) {
  if (p.length < USBMON_HEADER_SIZE) return j.fail(CaptureError::corrupt, p, "a USB event shorter than its header");
  if (cut(p)) return j.fail(CaptureError::not_replayable, p, "data cut to the capture's snap length");
  const std::uint8_t* h = p.data;
  const auto kept = static_cast<std::uint32_t>(get_le(h + 36, 4));
  if (kept != p.length - USBMON_HEADER_SIZE) return j.fail(CaptureError::corrupt, p, "a USB event's data length is not its own");
  const std::uint64_t id = get_le(h, 8);
  if (h[8] == 'S') return add_submission(j, p, id, h + USBMON_HEADER_SIZE, kept);
  if (h[8] == 'C') return add_completion(j, p, id, h + USBMON_HEADER_SIZE, kept);
  return j.fail(CaptureError::corrupt, p, "a USB event of type " + std::to_string(h[8]));
}

bool add_meter(Joiner& j, const PcapngPacket& p) {
  if (p.length < GPIB_RECORD_HEADER_SIZE) return j.fail(CaptureError::corrupt, p, "a meter call shorter than its header");
  if (cut(p)) return j.fail(CaptureError::not_replayable, p, "data cut to the capture's snap length");
  const std::uint8_t* h = p.data;
  const std::uint64_t header = get_le(h + 2, 2);
  const std::uint64_t kept = get_le(h + 52, 4);
  // The record states its own header length, and the data start after it, so a header longer than
  // the fields read here is accepted. The test against p.length comes before the subtraction,
  // which is unsigned and would wrap.
  if (header < GPIB_RECORD_HEADER_SIZE || header > p.length || kept != p.length - header) {
    return j.fail(CaptureError::corrupt, p, "a meter call's lengths are not its own");
  }
  // Tested ahead of the range of known calls, so that a stream call gets its own message and
  // counts as not replayable, not as corrupt.
  if (h[0] >= static_cast<std::uint8_t>(GpibCall::stream_open) && h[0] <= static_cast<std::uint8_t>(GpibCall::stream_close)) {
    return j.fail(CaptureError::not_replayable, p, "a meter on a stream transport; the replay plays a GPIB meter");
  }
  if (h[0] < static_cast<std::uint8_t>(GpibCall::ibdev) || h[0] > static_cast<std::uint8_t>(GpibCall::ibonl)) {
    return j.fail(CaptureError::corrupt, p, "a meter call of kind " + std::to_string(h[0]));
  }
  Step step;
  step.kind = StepKind::meter;
  step.packet = p.number;
  step.started_us = p.timestamp_us;
  // The record holds a duration, not an end time: a stamp of 1000 and a duration of 250 finish at
  // 1250.
  step.finished_us = p.timestamp_us + get_le(h + 48, 4);
  step.call = h[0];
  // Six words from byte 4 to byte 27; the result follows at 28.
  for (int i = 0; i < 6; ++i) step.arguments[i] = le32s(h + 4 + 4 * i);
  step.result = le32s(h + 28);
  step.ibsta = le32s(h + 32);
  step.iberr = le32s(h + 36);
  step.ibcntl = static_cast<std::int64_t>(get_le(h + 40, 8));
  step.data = {h + header, static_cast<std::size_t>(kept)};
  j.capture->steps.push_back(std::move(step));
  return true;
}

}  // namespace

namespace {

// The sink returns nothing to the reader, so a fault is remembered in the Joiner. Packets of other
// link types make no step, yet they keep their place in the packet numbers.
void join(void* context, const PcapngPacket& packet) {
  Joiner& joiner = *static_cast<Joiner*>(context);
  if (joiner.failed) return;
  if (packet.link_type == LINKTYPE_USB_LINUX_MMAPPED) add_usb(joiner, packet);
  if (packet.link_type == LINKTYPE_USER0) add_meter(joiner, packet);
}

// Reads the capture's own bytes, joining each packet as it comes. A fault in the file's
// blocks is the one reported, wherever it is, over a fault in a packet they hold.
bool parse_bytes(Capture* capture, CaptureProblem* problem) {
  capture->steps.clear();
  // A capture of 1 MiB reserves room for 1024 steps.
  capture->steps.reserve(capture->bytes.size() / CAPTURE_BYTES_PER_STEP);
  capture->board_count = 0;
  Joiner joiner{capture, problem, {}};
  // A packet's fault does not stop the reader, so a later fault in the blocks overwrites it in
  // problem.
  if (!read_pcapng(capture->bytes.data(), capture->bytes.size(), {&joiner, join}, problem) || joiner.failed) {
    return false;
  }
  if (!joiner.open.empty()) {
    // The map is sorted by id, so with several transfers open the one named has the lowest id.
    const Step& unfinished = capture->steps[joiner.open.begin()->second];
    *problem = {CaptureError::truncated,
                "packet " + std::to_string(unfinished.packet) + ": a transfer that never completes (the capture is cut short)"};
    return false;
  }
  if (capture->steps.empty()) {
    *problem = {CaptureError::not_replayable, "no transfer and no meter call"};
    return false;
  }
  return true;
}

}  // namespace

bool parse_capture(const std::uint8_t* bytes, std::size_t size, Capture* capture, CaptureProblem* problem) {
  capture->file.reset();
  // The caller's bytes are copied, so they may go away after the call. The view is taken only
  // after the copy is filled, as filling it can move its storage.
  capture->copy.assign(bytes, bytes + size);
  capture->bytes = capture->copy;
  return parse_bytes(capture, problem);
}

bool load_capture(const std::string& path, Capture* capture, CaptureProblem* problem) {
  capture->copy.clear();
  // A host that traces into the capture empties the file as it starts: the replay keeps
  // a copy of it then.
  const char* traced_into = std::getenv(TRACE_VARIABLE);
  const bool rewritten = traced_into != nullptr && plat_same_file(traced_into, path.c_str());
  capture->file.reset(plat_file_bytes_open(path.c_str(), rewritten));
  if (!capture->file) {
    capture->bytes = {};
    *problem = {CaptureError::unreadable, "cannot be read"};
    return false;
  }
  capture->bytes = {plat_file_bytes_data(capture->file.get()), plat_file_bytes_size(capture->file.get())};
  return parse_bytes(capture, problem);
}

}  // namespace sim::replay
