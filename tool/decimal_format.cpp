#include "tool/decimal_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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

std::size_t format_integer(long long value, char (&text)[INTEGER_TEXT_SIZE]) {
  char digits[INTEGER_TEXT_SIZE];
  std::size_t count = 0;
  unsigned long long magnitude =
      value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[count++] = '-';
  for (std::size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  return count;
}
