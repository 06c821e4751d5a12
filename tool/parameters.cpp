// Number syntax and the parameter checks that several switches share.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "console/console.h"
#include "tool/parameters.h"

namespace {

constexpr std::uint32_t MIN_SIZE = 4;
constexpr std::uint32_t MAX_SIZE = 4096;
constexpr std::uint32_t MAX_COUNT = 4096;
constexpr std::uint32_t MAX_VALUE = 0xFF;

// A value beyond 32 bits saturates instead of wrapping, so that an over-long number
// fails every range check rather than landing on an arbitrary small value.
bool parse_decimal(const char* text, std::uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(text, &end, 10);
  // No digits were found. Text after the digits is ignored, so "12abc" reads as 12.
  if (end == text) return false;
  // strtoll itself stops at the 64-bit limits, so longer numbers end up here too. 4294967296 is
  // stored as 4294967295, and so is -1, by its bits.
  if (number > static_cast<long long>(UINT32_MAX)) {
    *value = UINT32_MAX;
  } else if (number < static_cast<long long>(INT32_MIN)) {
    *value = static_cast<std::uint32_t>(INT32_MIN);
  } else {
    *value = static_cast<std::uint32_t>(number);  // a negative number keeps its two's-complement bits
  }
  return true;
}

bool parse_hex(const char* digits, std::uint32_t* value) {
  // strtoull alone would accept leading blanks or a sign, and would turn a bare "0x" into 0. The
  // cast is needed because isxdigit is undefined for negative characters.
  if (std::isxdigit(static_cast<unsigned char>(digits[0])) == 0) return false;
  errno = 0;
  unsigned long long number = std::strtoull(digits, nullptr, 16);
  *value = number > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

// A leading 0 without the x is still decimal: "010" is 10, not 8.
bool parse_number(const char* text, std::uint32_t* value) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return parse_hex(text + 2, value);
  return parse_decimal(text, value);
}

// Hex is not recognised here: "0x5" stops at the x and gives 0.
std::uint32_t parse_device_number(const char* text) {
  std::uint32_t number = 0;
  return parse_decimal(text, &number) ? number : 0;
}

bool check_size(std::uint32_t size) {
  // Both limits are allowed sizes.
  if (size >= MIN_SIZE && size <= MAX_SIZE) return true;
  print_colour(COLOUR_RED, "You have entered an invalid size, please enter a value between\n");
  print_colour_int(COLOUR_RED, "%d and ", static_cast<int>(MIN_SIZE));
  print_colour_int(COLOUR_RED, "%d bytes.", static_cast<int>(MAX_SIZE));
  return false;
}

bool check_count(std::uint32_t count) {
  if (count >= 1 && count <= MAX_COUNT) return true;
  print_colour(COLOUR_RED, "\nYou have entered an invalid count, please enter a value between\n");
  print_colour_int(COLOUR_RED, "1 and %d bytes.", static_cast<int>(MAX_COUNT));
  return false;
}

// Negative input is refused as well, since it arrives as a large unsigned number: -1 is
// 4294967295.
bool check_value(std::uint32_t value) {
  if (value <= MAX_VALUE) return true;
  print_colour(COLOUR_RED, "\nYou have entered an invalid value, please enter a value between 0x00 and 0xff.");
  return false;
}
