/*
 * Builds one text row for a run or a trend point by appending padded fields to a single string.
 * Texts pass through visible_text before put pads them, and numbers are written into small local
 * buffers first. The widths must stay equal to those of the headings printed in main.cpp, or the
 * columns no longer line up.
 */
#include "benchresults/listing.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "base/visible_text.h"

namespace {

enum class Align { left, right };

// The text padded with spaces to `width` (never cut), as %-Ns or %Ns.
void put(std::string& row, std::string_view text, std::size_t width, Align align) {
  // Sizes are unsigned, so without the test a text longer than its column would wrap to a huge
  // pad. A 40-byte text in a 36 column gets none and pushes the rest of the row right.
  std::size_t pad = text.size() < width ? width - text.size() : 0;
  if (align == Align::right) row.append(pad, ' ');
  row += text;
  if (align == Align::left) row.append(pad, ' ');
}

void put_integer(std::string& row, long long value, std::size_t width) {
  char text[24];
  put(row, std::string_view(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)),
      width, Align::right);
}

// %+W.Pg (general) or %+W.Pe (scientific): to_chars with a precision writes what printf
// writes, but for the sign, which the + flag gives every value whose sign bit is clear.
void put_signed(std::string& row, double value, std::chars_format format, int precision, std::size_t width) {
  char text[48];
  char* at = text;
  // The sign bit is tested rather than value < 0 because to_chars writes the minus of -0.0 itself,
  // and a plus would precede it.
  if (!std::signbit(value)) *at++ = '+';
  char* end = std::to_chars(at, text + sizeof text, value, format, precision).ptr;
  put(row, std::string_view(text, static_cast<std::size_t>(end - text)), width, Align::right);
}

}  // namespace

std::string list_row(const RunSummary& summary) {
  const RunRecord& run = summary.run;
  std::string row;
  row.reserve(160);
  put(row, visible_text(run.started), 24, Align::left);
  row += ' ';
  put(row, visible_text(run.id), 36, Align::left);
  row += ' ';
  put(row, visible_text(run.kind), 11, Align::left);
  row += ' ';
  put_integer(row, run.selector, 3);
  row += ' ';
  put(row, visible_text(run.unit), 12, Align::left);
  row += ' ';
  put_integer(row, run.instrument, 4);
  row += ' ';
  put(row, visible_text(run.station), 16, Align::left);
  row += ' ';
  put(row, visible_text(run.verdict), 10, Align::left);
  row += ' ';
  // Width 0 means no padding, giving for example "12 (3 failed)".
  put_integer(row, summary.line_count, 0);
  row += " (";
  put_integer(row, summary.failed_count, 0);
  row += " failed)\n";
  return row;
}

std::string trend_row(const TrendPoint& point) {
  const ResultLine& line = point.line;
  std::string row;
  row.reserve(160);
  put(row, visible_text(point.started), 24, Align::left);
  row += ' ';
  put(row, visible_text(point.run_id), 36, Align::left);
  row += ' ';
  put(row, visible_text(point.unit), 12, Align::left);
  row += ' ';
  put_integer(row, line.occurrence, 3);
  row += ' ';
  // 17 significant digits are enough to read the same double back: 0.1 becomes
  // +0.10000000000000001, 20 characters after 4 spaces.
  put_signed(row, line.value, std::chars_format::general, 17, 24);
  row += ' ';
  put_signed(row, line.low, std::chars_format::scientific, 6, 13);
  row += ' ';
  put_signed(row, line.high, std::chars_format::scientific, 6, 13);
  row += line.passed ? " P " : " F ";
  row += visible_text(line.unit);
  row += '\n';
  return row;
}
