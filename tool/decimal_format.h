// Decimal figures as printf writes them, without the cost of a general conversion: the
// loopback screen shows a dozen of them every cycle.
#pragma once

#include <cstddef>

// The value as printf's "%.2f" (width 0) or "%05.2f" (width 5) writes it. The length
// written; `size` of at least 32 holds any value.
int format_hundredths(double value, int width, char* text, std::size_t size);

// The value as printf's "%lld" writes it, without a terminator; the length written.
inline constexpr std::size_t INTEGER_TEXT_SIZE = 20;  // "-9223372036854775808"
std::size_t format_integer(long long value, char (&text)[INTEGER_TEXT_SIZE]);
