// The loopback test's cycle: fill a packet, send it, receive its echo, compare the two
// and report the cycle on the screen.
#include "tool/loopback.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/heap_buffer.h"
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "platform/stdout_batch.h"
#include "console/console.h"
#include "tool/loopback_payload.h"
#include "tool/loopback_screen.h"

namespace {

constexpr std::uint32_t MIN_PACKET = 4;
constexpr std::uint32_t MORE_FLAG = 1u << 24;
constexpr std::uint32_t SIZE_MASK = 0xFFFFFF;
constexpr std::int16_t SCREEN_ROWS = 20;

std::uint32_t draw_size(PayloadGenerator& generator, std::uint32_t bound) {
  std::uint32_t size = generator.draw() % bound;
  return size < MIN_PACKET ? MIN_PACKET : size;
}

void put_header(std::uint8_t* packet, std::uint32_t next_size, bool more) {
  std::uint32_t header = (next_size & SIZE_MASK) | (more ? MORE_FLAG : 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(header >> (8 * i));
}

double seconds_between(std::int64_t from, std::int64_t to, std::int64_t frequency) {
  return static_cast<double>(to - from) / static_cast<double>(frequency);
}

// Everything one test keeps; lives on run_loopback's stack.
struct Loopback {
  bool random_mode;
  std::uint32_t size;
  std::uint32_t loops;
  std::uint8_t* send;
  std::uint8_t* receive;
  PayloadGenerator generator;
  std::int64_t liCPUFrequency;
  std::int64_t liStartTimeOverall;
  LoopbackFigures figures;
  Coord origin;
  Coord errorOrigin;
  bool error;
  ServiceResult result;
};

// Moves the cycle's packet out (`out` true) or back in, a transfer at a time, timing each
// one alone. False when a transfer failed.
bool transfer(Loopback& t, TextBuilder& text, bool out, std::uint32_t cycle_size) {
  LoopbackFigures& figures = t.figures;
  std::uint32_t done = 0;
  while (done < cycle_size) {
    std::uint32_t moved = 0;
    std::int64_t liStartTime = plat_perf_counter();
    int ok = out ? pipe_write(write_pipe, t.send + done, cycle_size - done, &moved)
                 : pipe_read(read_pipe, t.receive + done, cycle_size - done, &moved);
    std::int64_t liEndTime = plat_perf_counter();
    if (ok == 0 || (out && moved == 0)) return false;  // a write that moves nothing would repeat for ever
    if (moved == 0) continue;
    done += moved;
    LoopDirection& direction = out ? figures.out : figures.in;
    loop_direction_update(&direction, transfer_rate(moved, liEndTime - liStartTime, t.liCPUFrequency), moved,
                          figures.cycle_count, seconds_between(t.liStartTimeOverall, liEndTime, t.liCPUFrequency));
    if (!out) figures.total_received += moved;
    add_direction_row(text, out, direction, figures.cycle_count);
  }
  return true;
}

void check_data(Loopback& t, std::uint32_t cycle_size) {
  if (std::memcmp(t.send, t.receive, cycle_size) == 0) return;
  LoopbackFigures& figures = t.figures;
  for (std::uint32_t i = 0; i < cycle_size; ++i) {
    if (t.send[i] == t.receive[i]) continue;
    ++figures.error_count;
    format_timestamp(figures.running_time, figures.cLastErrorTime);
    std::snprintf(figures.cLastErrorInfo, sizeof figures.cLastErrorInfo, "byte 0x%x exp 0x%02x rcv 0x%02x",
                  static_cast<unsigned>(i), static_cast<unsigned>(t.send[i]), static_cast<unsigned>(t.receive[i]));
    return;  // at most one error a cycle
  }
}

// Makes room for the screen below the cursor. The origin is taken again after the line
// feeds, so it is right whether or not the console scrolled by the full amount.
void make_room(Loopback& t) {
  const PlatConsoleInfo& csbi = saved_console_info;
  if (csbi.dwSize.Y <= 0 || t.origin.Y + SCREEN_ROWS < csbi.dwSize.Y) return;
  for (int i = 0; i < SCREEN_ROWS; ++i) std::fputc('\n', stdout);
  PlatSmallRect srctWindow = csbi.srWindow;
  srctWindow.Top = static_cast<std::int16_t>(srctWindow.Top - SCREEN_ROWS);
  srctWindow.Bottom = static_cast<std::int16_t>(srctWindow.Bottom - SCREEN_ROWS);
  plat_console_set_window(srctWindow);
  Coord now = get_cursor_position();
  t.origin.Y = static_cast<std::int16_t>(now.Y >= SCREEN_ROWS ? now.Y - SCREEN_ROWS : 0);
}

// Ends the test on a failed transfer, the message on the prompt's line.
void fail(Loopback& t, TextBuilder& text, const char* message, ServiceResult result) {
  text.emit();
  show_error_at(t.errorOrigin, message);
  t.error = true;
  t.result = result;
}

// A key press stops any run; the end of input (a script, cron, </dev/null) stops only
// a run without a loop count, which would otherwise never end.
bool stop_requested(const Loopback& t) {
  return plat_key_pending() && (t.loops == 0 || !plat_key_input_ended());
}

void run_cycles(Loopback& t) {
  LoopbackFigures& figures = t.figures;
  std::uint32_t next_size = t.random_mode ? draw_size(t.generator, t.size) : t.size;
  UsbCommandBlock usbcb = {USB_CMND_LOOPBACK, 0, next_size};
  std::uint32_t transferred = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
    show_error_at(t.errorOrigin, "OUT operation failed:  Error WRITING usbcb for LOOPBACK");
    t.result = SERVICE_BLOCK_NOT_WRITTEN;
    t.error = true;
  }
  t.liStartTimeOverall = plat_perf_counter();
  t.liCPUFrequency = plat_perf_frequency();
  bool error_origin_taken = false;
  TextBuilder text;

  bool go_on = true;
  while (go_on) {
    bool more = !stop_requested(t) && (t.loops == 0 || figures.cycle_count < t.loops);
    go_on = more;
    std::uint32_t cycle_size = next_size;
    if (t.random_mode) next_size = draw_size(t.generator, t.size);
    put_header(t.send, next_size, more);
    t.generator.fill(t.send + MIN_PACKET, cycle_size - MIN_PACKET);

    draw_loopback_heading(text, figures, t.origin, cycle_size);
    if (!transfer(t, text, true, cycle_size)) {
      fail(t, text, "OUT operation failed:  Error WRITING data for LOOPBACK", SERVICE_WRITE_FAILED);
      return;
    }
    if (!transfer(t, text, false, cycle_size)) {
      fail(t, text, "IN operation failed:  Error READING data for LOOPBACK", SERVICE_READ_FAILED);
      return;
    }
    if (!t.error) add_timestamps(text, figures);
    figures.running_time = seconds_between(t.liStartTimeOverall, plat_perf_counter(), t.liCPUFrequency);
    figures.total_sent += cycle_size;
    check_data(t, cycle_size);
    text.add_literal("\n\n\n");
    // The place for error messages is the prompt's line, found once: asking a terminal
    // where its cursor is costs a round trip.
    if (!error_origin_taken && t.errorOrigin.Y == 0) {
      text.emit();
      t.errorOrigin = get_cursor_position();
      error_origin_taken = true;
    }
    add_coloured(text, COLOUR_WHITE, "Press any key to stop the loopback");
    ++figures.cycle_count;
    text.emit();
    plat_stdout_batch_flush();  // the whole cycle goes out together
  }
}

// The processor's name from the version record, as the screen's heading shows it.
ServiceResult read_target(char (&target)[VERSION_FIELD_WIDTH + 1]) {
  std::uint8_t pbyVersion[VERSION_RECORD_SIZE] = {};
  ServiceResult version = read_firmware_version(pbyVersion);
  if (version != SERVICE_OK) return version;
  std::memcpy(target, pbyVersion + VERSION_TARGET_OFFSET, VERSION_FIELD_WIDTH);
  target[VERSION_FIELD_WIDTH] = '\0';
  return SERVICE_OK;
}

}  // namespace

ServiceResult run_loopback(bool random_mode, std::uint32_t size, std::uint32_t loops) {
  if (size < MIN_PACKET) return SERVICE_OK;  // the switch's size check refuses these
  HeapBuffer send(size);
  HeapBuffer receive(size);
  if (!send.ok() || !receive.ok()) {
    print_colour(COLOUR_RED, "\n\nUnable to allocate memory for this operation");
    return SERVICE_NO_BUFFER;
  }
  Loopback t{};
  t.random_mode = random_mode;
  t.size = size;
  t.loops = loops;
  t.send = send.get();
  t.receive = receive.get();
  loop_direction_start(&t.figures.out);
  loop_direction_start(&t.figures.in);
  t.generator.state = static_cast<std::uint32_t>(std::time(nullptr));
  ServiceResult version = read_target(t.figures.target);
  if (version != SERVICE_OK) return version;

  plat_stdout_batch_begin();
  t.origin = get_cursor_position();
  t.errorOrigin = {0, 0};
  make_room(t);
  run_cycles(t);

  if (!t.error && t.loops == 0) plat_key_read();  // the key that stopped the test is not left for the console
  plat_keyboard_restore();
  plat_stdout_batch_end();
  return t.result;
}
