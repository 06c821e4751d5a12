// The packets' bytes in wide steps: interleaved chains of the formula, each several
// draws ahead a step, so that a packet costs a few instructions per sixteen bytes.
#include "tool/loopback_payload.h"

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

namespace {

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

}  // namespace

void loopback_fill(std::uint32_t* state, std::uint8_t* bytes, std::uint32_t count, LoopbackFill how) {
  std::uint32_t done = 0;
  if (how == LOOPBACK_FILL_BEST && have_avx2()) done = fill_avx2(*state, bytes, count);
  if (how != LOOPBACK_FILL_PLAIN) done += fill_sse2(*state, bytes + done, count - done);
  fill_plain(*state, bytes + done, count - done);
}
