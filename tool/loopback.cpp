// The loopback test: packets of pseudo-random bytes out and back, each transfer timed
// on its own, and a statistics screen refreshed every cycle.
#include "tool/loopback.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Wider steps where the processor has them, chosen when the program runs.
#if defined(__x86_64__) && defined(__GNUC__)
#define LOOPBACK_AVX2 1
#include <immintrin.h>
#else
#define LOOPBACK_AVX2 0
#endif

#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "platform/stdout_batch.h"
#include "console/console.h"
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
// Sixteen draws ahead in one step: s(n+16) = A16 s(n) + C16.
constexpr std::uint32_t LCG_A16 = [] {
  std::uint32_t a = 1;
  for (int i = 0; i < 16; ++i) a *= LCG_A;
  return a;
}();
constexpr std::uint32_t LCG_C16 = [] {
  std::uint32_t c = 0;
  for (int i = 0; i < 16; ++i) c = c * LCG_A + LCG_C;
  return c;
}();

struct Generator {
  std::uint32_t state;
  std::uint32_t draw() {
    state = state * LCG_A + LCG_C;
    return (state >> 16) & 0x7FFF;
  }
  void fill(std::uint8_t* bytes, std::uint32_t count) { loopback_fill(&state, bytes, count, LOOPBACK_FILL_BEST); }
};

std::uint32_t fill_plain(std::uint32_t& state, std::uint8_t* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    state = state * LCG_A + LCG_C;
    bytes[i] = static_cast<std::uint8_t>(state >> 16);
  }
  return count;
}

#if defined(__SSE2__)
// Sixteen interleaved chains, each sixteen draws ahead a step, two to a register with
// a state in the low half of each 64-bit lane: the even-lane multiply reads only those
// halves, and only the low 32 bits of its product are kept. The bytes taken from the
// lanes come out in draw order. The count of bytes written, a multiple of 16.
std::uint32_t fill_sse2(std::uint32_t& state, std::uint8_t* bytes, std::uint32_t count) {
  if (count < 16) return 0;
  // Chain of register v, lane l draws byte 4 (v / 2) + 2 l + v % 2 of every sixteen.
  std::uint32_t ahead[16];
  for (std::uint32_t& s : ahead) s = state = state * LCG_A + LCG_C;
  __m128i s[8];
  for (int v = 0; v < 8; ++v) {
    const int first = 4 * (v / 2) + v % 2;
    s[v] = _mm_set_epi32(0, static_cast<int>(ahead[first + 2]), 0, static_cast<int>(ahead[first]));
  }
  const __m128i a16 = _mm_set1_epi32(static_cast<int>(LCG_A16));
  const __m128i c16 = _mm_set1_epi32(static_cast<int>(LCG_C16));
  const __m128i low_byte = _mm_set_epi32(0, 0xFF, 0, 0xFF);
  const __m128i high_byte = _mm_set_epi32(0xFF, 0, 0xFF, 0);
  // Spelt out so that the states stay in registers.
  __m128i s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5], s6 = s[6], s7 = s[7];
  // Bits 16..23 of the even register's states to bits 0..7, the odd one's to 32..39.
  auto pair = [&](__m128i even, __m128i odd) {
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi64(even, 16), low_byte),
                        _mm_and_si128(_mm_slli_epi64(odd, 16), high_byte));
  };
  auto next = [&](__m128i lane) { return _mm_add_epi32(_mm_mul_epu32(lane, a16), c16); };
  std::uint32_t i = 0;
  for (;;) {
    __m128i low = _mm_packs_epi32(pair(s0, s1), pair(s2, s3));
    __m128i high = _mm_packs_epi32(pair(s4, s5), pair(s6, s7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
    i += 16;
    if (count - i < 16) break;
    s0 = next(s0);
    s1 = next(s1);
    s2 = next(s2);
    s3 = next(s3);
    s4 = next(s4);
    s5 = next(s5);
    s6 = next(s6);
    s7 = next(s7);
  }
  s[7] = s7;
  // The last byte's chain: register 7, lane 1.
  state = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(s[7], 2)));
  return i;
}
#else
std::uint32_t fill_sse2(std::uint32_t&, std::uint8_t*, std::uint32_t) { return 0; }
#endif

#if LOOPBACK_AVX2
constexpr std::uint32_t LCG_A32 = LCG_A16 * LCG_A16;
constexpr std::uint32_t LCG_C32 = LCG_C16 * LCG_A16 + LCG_C16;

__attribute__((target("avx2"))) __m256i next32(__m256i states) {
  return _mm256_add_epi32(_mm256_mullo_epi32(states, _mm256_set1_epi32(static_cast<int>(LCG_A32))),
                          _mm256_set1_epi32(static_cast<int>(LCG_C32)));
}

// Bits 16..23 of each state, in the low byte of its lane.
__attribute__((target("avx2"))) __m256i drawn_bytes(__m256i states) {
  return _mm256_and_si256(_mm256_srli_epi32(states, 16), _mm256_set1_epi32(0xFF));
}

// Chain j's first state is A^(j+1) s + C(j+1), s the state before the packet: the
// factors and addends for each register's lanes (laid out as fill_avx2 describes).
struct FirstStepTable {
  std::uint32_t factor[4][8];
  std::uint32_t addend[4][8];
};
constexpr FirstStepTable FIRST_STEPS = [] {
  FirstStepTable table{};
  std::uint32_t a = 1;
  std::uint32_t c = 0;
  for (int j = 0; j < 32; ++j) {
    a *= LCG_A;
    c = c * LCG_A + LCG_C;
    table.factor[(j % 16) / 4][4 * (j / 16) + j % 4] = a;
    table.addend[(j % 16) / 4][4 * (j / 16) + j % 4] = c;
  }
  return table;
}();

__attribute__((target("avx2"))) __m256i first_states(__m256i start, int v) {
  const __m256i factor = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FIRST_STEPS.factor[v]));
  const __m256i addend = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FIRST_STEPS.addend[v]));
  return _mm256_add_epi32(_mm256_mullo_epi32(start, factor), addend);
}

// Thirty-two interleaved chains, each thirty-two draws ahead a step, eight to a register.
// The packs work within each 128-bit half, so byte k of the first sixteen comes from
// register k / 4, lane k % 4, and byte 16 + k from register k / 4, lane 4 + k % 4. The
// count of bytes written, a multiple of 32.
__attribute__((target("avx2"))) std::uint32_t fill_avx2(std::uint32_t& state, std::uint8_t* bytes,
                                                        std::uint32_t count) {
  if (count < 32) return 0;
  const __m256i start = _mm256_set1_epi32(static_cast<int>(state));
  __m256i s0 = first_states(start, 0);
  __m256i s1 = first_states(start, 1);
  __m256i s2 = first_states(start, 2);
  __m256i s3 = first_states(start, 3);
  std::uint32_t i = 0;
  for (;;) {
    __m256i low = _mm256_packs_epi32(drawn_bytes(s0), drawn_bytes(s1));
    __m256i high = _mm256_packs_epi32(drawn_bytes(s2), drawn_bytes(s3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_packus_epi16(low, high));
    i += 32;
    if (count - i < 32) break;
    s0 = next32(s0);
    s1 = next32(s1);
    s2 = next32(s2);
    s3 = next32(s3);
  }
  // The last byte's chain: register 3, lane 7.
  state = static_cast<std::uint32_t>(_mm256_extract_epi32(s3, 7));
  return i;
}

bool have_avx2() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}
#else
std::uint32_t fill_avx2(std::uint32_t&, std::uint8_t*, std::uint32_t) { return 0; }
bool have_avx2() { return false; }
#endif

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

// The cycle's text between console calls, written with one stdio call: a screen
// refreshed many times a second must not pay for a formatted print per field.
struct Text {
  char data[2048];
  std::size_t length;

  void add(const char* text, std::size_t size) {
    if (size > sizeof data - length) size = sizeof data - length;  // never overruns
    std::memcpy(data + length, text, size);
    length += size;
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  template <std::size_t N>
  void add_literal(const char (&text)[N]) {
    add(text, N - 1);
  }
  void add_char(char c) { add(&c, 1); }
  // As printf's "%d" or "%lld" writes it.
  void add_integer(long long value) {
    char digits[24];
    int count = 0;
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[count++] = '-';
    char ordered[24];
    for (int i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
    add(ordered, static_cast<std::size_t>(count));
  }
  // Writes out what was gathered, before a console call that writes or moves the cursor.
  void emit() {
    if (length > 0) std::fwrite(data, 1, length, stdout);
    length = 0;
  }
  void colour(unsigned value) {
    emit();
    set_text_colour(value);
  }
  void coloured(unsigned value, const char* text) {
    emit();
    print_colour(value, text);
  }
};

void refresh_screen(const Loopback& t, Text& text, std::uint32_t cycle_size) {
  text.emit();
  set_cursor_position(t.origin);
  // A figure shorter than the one it replaces would leave the old one's last digits.
  erase_below_cursor();
  text.add_literal("\nRunning loopback on ");
  text.colour(COLOUR_GREEN);
  text.add(device_name);
  text.add_literal(" #");
  text.add_integer(static_cast<int>(device_number));
  text.add_char(' ');
  text.colour(COLOUR_NORMAL);
  text.add_char('(');
  text.colour(COLOUR_GREEN);
  text.add(t.target);
  text.colour(COLOUR_NORMAL);
  text.add_literal(")\n");
  RunningTime time = split_running_time(t.running_time);
  text.add_literal("\nRunning time:      ");
  text.add_integer(time.days);
  text.add_literal(" days ");
  text.add_integer(time.hours);
  text.add_literal(" hrs ");
  text.add_integer(time.minutes);
  text.add_literal(" mins ");
  text.add_integer(time.seconds);
  text.add_literal(" secs    ");
  text.add_literal("\nTransfer size:     ");
  text.add_integer(static_cast<int>(cycle_size));
  text.add_literal(" Bytes   ");
  text.add_literal("\nTotal loops:       ");
  text.add_integer(static_cast<int>(t.cycle_count));
  text.add_literal("   ");
  text.add_literal("\nTotal data looped: ");
  char total[64];
  const char* unit = format_total_data(t.total_sent, total, sizeof total);
  text.coloured(COLOUR_GREEN, total);
  text.add(unit);
  text.add_literal("\nAvg loopback rate: ");
  // Before the first cycle has ended there is no time to divide by.
  char rate[32];
  int length = format_hundredths(
      t.running_time > 0 ? static_cast<double>(t.total_received) / t.running_time / MB : 0.0, 0, rate, sizeof rate);
  text.colour(COLOUR_GREEN);
  text.add(rate, length > 0 ? static_cast<std::size_t>(length) : 0);
  text.add_char(' ');
  text.colour(COLOUR_NORMAL);
  text.add_literal("MBytes/sec   ");
  if (t.error_count == 0) {
    text.add_literal("\nData error count:  0   \n");
  } else {
    text.add_literal("\nData error count:  ");
    text.colour(COLOUR_RED);
    text.add_integer(static_cast<int>(t.error_count));
    text.add_literal("  (Last @ ");
    text.add(t.cLastErrorTime);
    text.add_literal(", ");
    text.add(t.cLastErrorInfo);
    text.add_literal(")\n");
    text.colour(COLOUR_NORMAL);
  }
  text.add_literal("\n                           LAST   AVERAGE    AVERAGE     MAX     MIN");
  text.add_literal("\n                                  LAST ");
  text.add_integer(LOOPBACK_LAST_N);
  text.add_literal("\n---------------------------------------------------------------------");
}

void print_direction_row(Text& text, const char* label, const LoopDirection& direction, std::uint32_t cycle_count) {
  char values[160];
  format_direction_values(&direction, cycle_count, values, sizeof values);
  text.add(label);
  text.coloured(COLOUR_GREEN, values);
}

// Moves the cycle's packet out (`out` true) or back in, a transfer at a time, timing each
// one alone. False when a transfer failed.
bool transfer(Loopback& t, Text& text, bool out, std::uint32_t cycle_size) {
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
    print_direction_row(text, out ? "\nOUT - from host (MB/s):   " : "\nIN  - to host   (MB/s):   ", direction,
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
  Text text{};

  bool go_on = true;
  while (go_on) {
    bool more = !plat_key_pending() && (t.loops == 0 || t.cycle_count < t.loops);
    go_on = more;
    std::uint32_t cycle_size = next_size;
    if (t.random_mode) next_size = draw_size(t.generator, t.size);
    put_header(t.send, next_size, more);
    t.generator.fill(t.send + MIN_PACKET, cycle_size - MIN_PACKET);

    refresh_screen(t, text, cycle_size);
    if (!transfer(t, text, true, cycle_size)) {
      text.emit();
      show_error_at(t.errorOrigin, "OUT operation failed:  Error WRITING data for LOOPBACK");
      t.error = true;
      t.result = SERVICE_WRITE_FAILED;
      return;
    }
    if (!transfer(t, text, false, cycle_size)) {
      text.emit();
      show_error_at(t.errorOrigin, "IN operation failed:  Error READING data for LOOPBACK");
      t.error = true;
      t.result = SERVICE_READ_FAILED;
      return;
    }
    if (!t.error) {
      text.add_literal("\nTimestamps:               ");
      text.colour(COLOUR_DARK_GREEN);
      text.add_literal("Out Max: ");
      text.add(t.out.cLastMaxTime);
      text.add_literal("   Out Min: ");
      text.add(t.out.cLastMinTime);
      text.add_char(' ');
      text.colour(COLOUR_NORMAL);
      text.colour(COLOUR_DARK_GREEN);
      text.add_literal("\n                          In Max:  ");
      text.add(t.in.cLastMaxTime);
      text.add_literal("   In Min:  ");
      text.add(t.in.cLastMinTime);
      text.add_char(' ');
      text.colour(COLOUR_NORMAL);
    }
    t.running_time = seconds_between(t.liStartTimeOverall, plat_perf_counter(), t.liCPUFrequency);
    t.total_sent += cycle_size;
    check_data(t, cycle_size);
    text.add_literal("\n\n\n");
    // The place for error messages is the prompt's line, found once: asking a terminal
    // where its cursor is costs a round trip.
    if (!error_origin_taken && t.errorOrigin.Y == 0) {
      text.emit();
      t.errorOrigin = get_cursor_position();
      error_origin_taken = true;
    }
    text.coloured(COLOUR_WHITE, "Press any key to stop the loopback");
    ++t.cycle_count;
    plat_stdout_batch_flush();  // the whole cycle goes out together
  }
}

}  // namespace

void loopback_fill(std::uint32_t* state, std::uint8_t* bytes, std::uint32_t count, LoopbackFill how) {
  std::uint32_t done = 0;
  if (how == LOOPBACK_FILL_BEST && have_avx2()) done = fill_avx2(*state, bytes, count);
  if (how != LOOPBACK_FILL_PLAIN) done += fill_sse2(*state, bytes + done, count - done);
  fill_plain(*state, bytes + done, count - done);
}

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
  // The whole part's digits from the end, two at a time from a table of pairs.
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];
  int start = sizeof digits;
  std::uint64_t whole = hundredths / 100;
  while (whole >= 100) {
    const auto pair = static_cast<unsigned>(whole % 100);
    whole /= 100;
    start -= 2;
    std::memcpy(digits + start, PAIRS + 2 * pair, 2);
  }
  if (whole >= 10) {
    start -= 2;
    std::memcpy(digits + start, PAIRS + 2 * whole, 2);
  } else {
    digits[--start] = static_cast<char>('0' + whole);
    if (width == 5 && start == sizeof digits - 1) digits[--start] = '0';  // "%05.2f" below ten
  }
  const int length = static_cast<int>(sizeof digits) - start;
  if (size < static_cast<std::size_t>(length) + 4) {
    return std::snprintf(text, size, width == 5 ? "%05.2f" : "%.2f", value);
  }
  std::memcpy(text, digits + start, static_cast<std::size_t>(length));
  int at = length;
  const auto fraction = static_cast<unsigned>(hundredths % 100);
  text[at++] = '.';
  std::memcpy(text + at, PAIRS + 2 * fraction, 2);
  at += 2;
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
  // The lengths as written, so that the row is put together without measuring them again.
  auto written = [](int length, const char* value) {
    return length >= 0 && length < 32 ? static_cast<std::size_t>(length) : std::strlen(value);
  };
  std::size_t last_length = written(format_hundredths(direction->dLast, 5, last, sizeof last), last);
  std::size_t last_n_length = 3;
  if (cycle_count >= LOOPBACK_LAST_N - 1) {
    double sum = 0;
    for (double rate : direction->dAvgLastN) sum += rate;
    last_n_length = written(format_hundredths(sum / LOOPBACK_LAST_N, 5, last_n, sizeof last_n), last_n);
  }
  std::size_t average_length = written(
      format_hundredths(direction->dSum / (static_cast<double>(cycle_count) + 1), 5, average, sizeof average),
      average);
  std::size_t maximum_length = written(format_hundredths(direction->dMax, 5, maximum, sizeof maximum), maximum);
  std::size_t minimum_length = written(format_hundredths(direction->dMin, 5, minimum, sizeof minimum), minimum);
  // "%s    %s      %s     %s   %s", without the general formatter.
  struct Part {
    const char* text;
    std::size_t length;
  };
  const Part parts[] = {{last, last_length},       {"    ", 4},          {last_n, last_n_length},
                        {"      ", 6},             {average, average_length}, {"     ", 5},
                        {maximum, maximum_length}, {"   ", 3},           {minimum, minimum_length}};
  if (size == 0) return;
  std::size_t at = 0;
  for (const Part& part : parts) {
    std::size_t length = part.length;
    if (length > size - 1 - at) length = size - 1 - at;
    std::memcpy(text + at, part.text, length);
    at += length;
  }
  text[at] = '\0';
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
