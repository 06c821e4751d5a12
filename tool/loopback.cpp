// The loopback test: packets of pseudo-random bytes out and back, each transfer timed
// on its own, and a statistics screen refreshed every cycle.
#include "tool/loopback.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "platform/stdout_batch.h"
#include "tool/console.h"
#include "tool/tool_ops.h"

namespace {

constexpr double MB = 1048576.0;
constexpr double GB = MB * 1024.0;
constexpr double TB = GB * 1024.0;
constexpr std::uint32_t MIN_PACKET = 4;
constexpr std::uint32_t MORE_FLAG = 1u << 24;
constexpr std::uint32_t SIZE_MASK = 0xFFFFFF;
constexpr std::int16_t SCREEN_ROWS = 20;
constexpr std::size_t TARGET_OFFSET = 96;
constexpr std::size_t VERSION_FIELD_SIZE = 32;

// The pseudo-random generator of the C standard's portable rand() (15 bits a draw),
// kept per test: the library's rand() takes a lock on every call, and 4096 locked calls
// a packet cost more than the transfers being measured.
constexpr std::uint32_t LCG_A = 1103515245u;
constexpr std::uint32_t LCG_C = 12345u;
// Four draws ahead in one step: s(n+4) = A4 s(n) + C4.
constexpr std::uint32_t LCG_A4 = LCG_A * LCG_A * LCG_A * LCG_A;
constexpr std::uint32_t LCG_C4 = LCG_C * (LCG_A * LCG_A * LCG_A + LCG_A * LCG_A + LCG_A + 1u);

struct Generator {
  std::uint32_t state;
  std::uint32_t draw() {
    state = state * LCG_A + LCG_C;
    return (state >> 16) & 0x7FFF;
  }
  // The low bytes of `count` draws, in order. Four interleaved chains give the same
  // sequence as drawing one at a time, without waiting on each multiplication.
  void fill(std::uint8_t* bytes, std::uint32_t count) {
    std::uint32_t i = 0;
    if (count >= 4) {
      // Plain locals stay in registers; the byte stores cannot alias them.
      std::uint32_t s0 = state * LCG_A + LCG_C;
      std::uint32_t s1 = s0 * LCG_A + LCG_C;
      std::uint32_t s2 = s1 * LCG_A + LCG_C;
      std::uint32_t s3 = s2 * LCG_A + LCG_C;
      for (;;) {
        bytes[i] = static_cast<std::uint8_t>(s0 >> 16);
        bytes[i + 1] = static_cast<std::uint8_t>(s1 >> 16);
        bytes[i + 2] = static_cast<std::uint8_t>(s2 >> 16);
        bytes[i + 3] = static_cast<std::uint8_t>(s3 >> 16);
        i += 4;
        if (count - i < 4) break;
        s0 = s0 * LCG_A4 + LCG_C4;
        s1 = s1 * LCG_A4 + LCG_C4;
        s2 = s2 * LCG_A4 + LCG_C4;
        s3 = s3 * LCG_A4 + LCG_C4;
      }
      state = s3;
    }
    for (; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(draw());
  }
};

std::uint32_t draw_size(Generator& generator, std::uint32_t bound) {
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
  Generator generator;
  char target[VERSION_FIELD_SIZE + 1];
  std::int64_t liCPUFrequency;
  std::int64_t liStartTimeOverall;
  double running_time;
  LoopDirection out;
  LoopDirection in;
  std::uint64_t total_sent;
  std::uint64_t total_received;
  std::uint32_t error_count;
  char cLastErrorTime[16];
  char cLastErrorInfo[50];
  std::uint32_t cycle_count;
  Coord origin;
  Coord errorOrigin;
  bool error;
  ServiceResult result;
};

void refresh_screen(const Loopback& t, std::uint32_t cycle_size) {
  set_cursor_position(t.origin);
  // A figure shorter than the one it replaces would leave the old one's last digits.
  erase_below_cursor();
  std::fputs("\nRunning loopback on ", stdout);
  set_text_colour(COLOUR_GREEN);
  std::printf("%s #%d ", device_name, static_cast<int>(device_number));
  set_text_colour(COLOUR_NORMAL);
  std::fputs("(", stdout);
  print_colour_str(COLOUR_GREEN, "%s", t.target);
  std::fputs(")\n", stdout);
  RunningTime time = split_running_time(t.running_time);
  std::printf("\nRunning time:      %lld days %d hrs %d mins %d secs    ", time.days, time.hours, time.minutes,
              time.seconds);
  std::printf("\nTransfer size:     %d Bytes   ", static_cast<int>(cycle_size));
  std::printf("\nTotal loops:       %d   ", static_cast<int>(t.cycle_count));
  std::fputs("\nTotal data looped: ", stdout);
  char total[64];
  const char* unit = format_total_data(t.total_sent, total, sizeof total);
  print_colour(COLOUR_GREEN, total);
  std::fputs(unit, stdout);
  std::fputs("\nAvg loopback rate: ", stdout);
  // Before the first cycle has ended there is no time to divide by.
  char rate[32];
  format_hundredths(t.running_time > 0 ? static_cast<double>(t.total_received) / t.running_time / MB : 0.0, 0, rate,
                    sizeof rate);
  set_text_colour(COLOUR_GREEN);
  std::fputs(rate, stdout);
  std::fputc(' ', stdout);
  set_text_colour(COLOUR_NORMAL);
  std::fputs("MBytes/sec   ", stdout);
  if (t.error_count == 0) {
    std::printf("\nData error count:  %d   \n", 0);
  } else {
    std::fputs("\nData error count:  ", stdout);
    set_text_colour(COLOUR_RED);
    std::printf("%d  (Last @ %s, %s)\n", static_cast<int>(t.error_count), t.cLastErrorTime, t.cLastErrorInfo);
    set_text_colour(COLOUR_NORMAL);
  }
  std::fputs("\n                           LAST   AVERAGE    AVERAGE     MAX     MIN", stdout);
  std::printf("\n                                  LAST %d", LOOPBACK_LAST_N);
  std::fputs("\n---------------------------------------------------------------------", stdout);
}

void print_direction_row(const char* label, const LoopDirection& direction, std::uint32_t cycle_count) {
  char values[160];
  format_direction_values(&direction, cycle_count, values, sizeof values);
  std::fputs(label, stdout);
  print_colour(COLOUR_GREEN, values);
}

// Moves the cycle's packet out (`out` true) or back in, a transfer at a time, timing each
// one alone. False when a transfer failed.
bool transfer(Loopback& t, bool out, std::uint32_t cycle_size) {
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
    LoopDirection& direction = out ? t.out : t.in;
    loop_direction_update(&direction, transfer_rate(moved, liEndTime - liStartTime, t.liCPUFrequency), moved,
                          t.cycle_count, seconds_between(t.liStartTimeOverall, liEndTime, t.liCPUFrequency));
    if (!out) t.total_received += moved;
    print_direction_row(out ? "\nOUT - from host (MB/s):   " : "\nIN  - to host   (MB/s):   ", direction,
                        t.cycle_count);
  }
  return true;
}

void check_data(Loopback& t, std::uint32_t cycle_size) {
  if (std::memcmp(t.send, t.receive, cycle_size) == 0) return;
  for (std::uint32_t i = 0; i < cycle_size; ++i) {
    if (t.send[i] == t.receive[i]) continue;
    ++t.error_count;
    format_timestamp(t.running_time, t.cLastErrorTime);
    std::snprintf(t.cLastErrorInfo, sizeof t.cLastErrorInfo, "byte 0x%x exp 0x%02x rcv 0x%02x",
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

void run_cycles(Loopback& t) {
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

  bool go_on = true;
  while (go_on) {
    bool more = !plat_key_pending() && (t.loops == 0 || t.cycle_count < t.loops);
    go_on = more;
    std::uint32_t cycle_size = next_size;
    if (t.random_mode) next_size = draw_size(t.generator, t.size);
    put_header(t.send, next_size, more);
    t.generator.fill(t.send + MIN_PACKET, cycle_size - MIN_PACKET);

    refresh_screen(t, cycle_size);
    if (!transfer(t, true, cycle_size)) {
      show_error_at(t.errorOrigin, "OUT operation failed:  Error WRITING data for LOOPBACK");
      t.error = true;
      t.result = SERVICE_WRITE_FAILED;
      return;
    }
    if (!transfer(t, false, cycle_size)) {
      show_error_at(t.errorOrigin, "IN operation failed:  Error READING data for LOOPBACK");
      t.error = true;
      t.result = SERVICE_READ_FAILED;
      return;
    }
    if (!t.error) {
      std::fputs("\nTimestamps:               ", stdout);
      set_text_colour(COLOUR_DARK_GREEN);
      std::printf("Out Max: %s   Out Min: %s ", t.out.cLastMaxTime, t.out.cLastMinTime);
      set_text_colour(COLOUR_NORMAL);
      set_text_colour(COLOUR_DARK_GREEN);
      std::printf("\n                          In Max:  %s   In Min:  %s ", t.in.cLastMaxTime, t.in.cLastMinTime);
      set_text_colour(COLOUR_NORMAL);
    }
    t.running_time = seconds_between(t.liStartTimeOverall, plat_perf_counter(), t.liCPUFrequency);
    t.total_sent += cycle_size;
    check_data(t, cycle_size);
    std::fputs("\n\n\n", stdout);
    // The place for error messages is the prompt's line, found once: asking a terminal
    // where its cursor is costs a round trip.
    if (!error_origin_taken && t.errorOrigin.Y == 0) {
      t.errorOrigin = get_cursor_position();
      error_origin_taken = true;
    }
    print_colour(COLOUR_WHITE, "Press any key to stop the loopback");
    ++t.cycle_count;
    plat_stdout_batch_flush();  // the whole cycle in one write
  }
}

}  // namespace

int format_hundredths(double value, int width, char* text, std::size_t size) {
  // value = mantissa * 2^exponent exactly; the hundredths are 100 * mantissa shifted
  // down, rounded to nearest with ties to even as printf rounds.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52 & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  // Negative, not finite, or too large for the integer steps below: the general path.
  if ((bits >> 63) != 0 || biased == 0x7FF || value >= 1e13) {
    return std::snprintf(text, size, width == 5 ? "%05.2f" : "%.2f", value);
  }
  int exponent = biased == 0 ? -1074 : biased - 1075;
  if (biased != 0) mantissa |= std::uint64_t{1} << 52;
  std::uint64_t scaled = mantissa * 100;  // below 2^60
  std::uint64_t hundredths = 0;
  if (exponent > -64) {  // a value below 1e13 < 2^52 has a negative exponent
    const int shift = -exponent;
    hundredths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
  }  // else below 2^-4 hundredths: 0.00
  char digits[24];
  int length = 0;
  std::uint64_t whole = hundredths / 100;
  do {
    digits[length++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (width == 5 && length < 2) digits[length++] = '0';
  if (size < static_cast<std::size_t>(length) + 4) {
    return std::snprintf(text, size, width == 5 ? "%05.2f" : "%.2f", value);
  }
  int at = 0;
  while (length > 0) text[at++] = digits[--length];
  const auto fraction = static_cast<unsigned>(hundredths % 100);
  text[at++] = '.';
  text[at++] = static_cast<char>('0' + fraction / 10);
  text[at++] = static_cast<char>('0' + fraction % 10);
  text[at] = '\0';
  return at;
}

void loop_direction_start(LoopDirection* direction) {
  *direction = LoopDirection{};
  direction->dMin = LOOPBACK_MIN_START;
}

void loop_direction_update(LoopDirection* direction, double rate, std::uint32_t bytes, std::uint32_t cycle_count,
                           double elapsed) {
  direction->dLast = rate;
  direction->dSum += rate;
  direction->dAvgLastN[cycle_count % LOOPBACK_LAST_N] = rate;
  if (rate > direction->dMax) {
    direction->dMax = rate;
    format_timestamp(elapsed, direction->cLastMaxTime);
  }
  if (rate < direction->dMin && bytes >= 1) {
    direction->dMin = rate;
    format_timestamp(elapsed, direction->cLastMinTime);
  }
}

void format_direction_values(const LoopDirection* direction, std::uint32_t cycle_count, char* text,
                             std::size_t size) {
  char last[32];
  char last_n[32] = "n/a";
  char average[32];
  char maximum[32];
  char minimum[32];
  format_hundredths(direction->dLast, 5, last, sizeof last);
  if (cycle_count >= LOOPBACK_LAST_N - 1) {
    double sum = 0;
    for (double rate : direction->dAvgLastN) sum += rate;
    format_hundredths(sum / LOOPBACK_LAST_N, 5, last_n, sizeof last_n);
  }
  format_hundredths(direction->dSum / (static_cast<double>(cycle_count) + 1), 5, average, sizeof average);
  format_hundredths(direction->dMax, 5, maximum, sizeof maximum);
  format_hundredths(direction->dMin, 5, minimum, sizeof minimum);
  std::snprintf(text, size, "%s    %s      %s     %s   %s", last, last_n, average, maximum, minimum);
}

double transfer_rate(std::uint32_t bytes, std::int64_t ticks, std::int64_t frequency) {
  if (ticks < 1) ticks = 1;
  return static_cast<double>(bytes) / (static_cast<double>(ticks) / static_cast<double>(frequency)) / MB;
}

RunningTime split_running_time(double seconds) {
  long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
  long long hours = whole / 3600;
  return {hours / 24, static_cast<int>(hours % 24), static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60)};
}

void format_timestamp(double seconds, char (&text)[16]) {
  RunningTime time = split_running_time(seconds);
  char wide[64];
  std::snprintf(wide, sizeof wide, "%02lld:%02d:%02d:%02d", time.days, time.hours, time.minutes, time.seconds);
  std::snprintf(text, sizeof text, "%.15s", wide);  // the text holds 15 characters
}

const char* format_total_data(std::uint64_t total, char* value, std::size_t size) {
  double bytes = static_cast<double>(total);
  if (bytes < GB) {
    int length = format_hundredths(bytes / MB, 0, value, size);
    if (length >= 0 && static_cast<std::size_t>(length) + 1 < size) std::memcpy(value + length, " ", 2);
    return "MBytes           ";
  }
  if (bytes < TB) {
    std::snprintf(value, size, "%.4f ", bytes / GB);
    return "GBytes           ";
  }
  std::snprintf(value, size, "%.6f ", bytes / TB);
  return "TBytes           ";
}

ServiceResult run_loopback(bool random_mode, std::uint32_t size, std::uint32_t loops) {
  if (size < MIN_PACKET) return SERVICE_OK;  // the switch's size check refuses these
  Loopback t{};
  t.random_mode = random_mode;
  t.size = size;
  t.loops = loops;
  loop_direction_start(&t.out);
  loop_direction_start(&t.in);
  t.send = static_cast<std::uint8_t*>(std::malloc(size));
  t.receive = static_cast<std::uint8_t*>(std::malloc(size));
  if (t.send == nullptr || t.receive == nullptr) {
    std::free(t.send);
    std::free(t.receive);
    print_colour(COLOUR_RED, "\n\nUnable to allocate memory for this operation");
    return SERVICE_NO_BUFFER;
  }
  t.generator.state = static_cast<std::uint32_t>(std::time(nullptr));

  std::uint8_t pbyVersion[160] = {};
  ServiceResult version = read_firmware_version(pbyVersion);
  if (version != SERVICE_OK) {
    std::free(t.send);
    std::free(t.receive);
    return version;
  }
  std::memcpy(t.target, pbyVersion + TARGET_OFFSET, VERSION_FIELD_SIZE);
  t.target[VERSION_FIELD_SIZE] = '\0';

  plat_stdout_batch_begin();
  t.origin = get_cursor_position();
  t.errorOrigin = {0, 0};
  make_room(t);
  run_cycles(t);

  std::free(t.send);
  std::free(t.receive);
  if (!t.error && t.loops == 0) plat_key_read();  // the key that stopped the test is not left for the console
  plat_keyboard_restore();
  plat_stdout_batch_end();
  return t.result;
}
