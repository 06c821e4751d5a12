#include "tool/loopback_screen.h"

#include "link/usb_link.h"
#include "tool/decimal_format.h"

namespace {

// Colour changes the console does not make (output to a file or a pipe) need not write
// out the text gathered before them, so such a screen goes out in a few writes rather
// than one for each coloured field. Whether the console makes them does not change
// while the program runs.
bool colours_unused = false;

void colour(TextBuilder& text, unsigned value) {
  if (colours_unused) return;
  text.emit();
  colours_unused = !set_text_colour(value);
}

void add_device(TextBuilder& text, const LoopbackFigures& figures) {
  text.add_literal("\nRunning loopback on ");
  colour(text, COLOUR_GREEN);
  text.add(device_name);
  text.add_literal(" #");
  text.add_integer(static_cast<int>(device_number));
  text.add_char(' ');
  colour(text, COLOUR_NORMAL);
  text.add_char('(');
  colour(text, COLOUR_GREEN);
  text.add(figures.target);
  colour(text, COLOUR_NORMAL);
  text.add_literal(")\n");
}

void add_totals(TextBuilder& text, const LoopbackFigures& figures, std::uint32_t cycle_size) {
  RunningTime time = split_running_time(figures.running_time);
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
  text.add_integer(static_cast<int>(figures.cycle_count));
  text.add_literal("   ");
  text.add_literal("\nTotal data looped: ");
  char total[64];
  const char* unit = format_total_data(figures.total_sent, total, sizeof total);
  add_coloured(text, COLOUR_GREEN, total);
  text.add(unit);
  text.add_literal("\nAvg loopback rate: ");
  char rate[32];
  int length = format_hundredths(average_rate(figures.total_received, figures.running_time), 0, rate, sizeof rate);
  colour(text, COLOUR_GREEN);
  text.add(rate, length > 0 ? static_cast<std::size_t>(length) : 0);
  text.add_char(' ');
  colour(text, COLOUR_NORMAL);
  text.add_literal("MBytes/sec   ");
}

void add_errors(TextBuilder& text, const LoopbackFigures& figures) {
  if (figures.error_count == 0) {
    text.add_literal("\nData error count:  0   \n");
    return;
  }
  text.add_literal("\nData error count:  ");
  colour(text, COLOUR_RED);
  text.add_integer(static_cast<int>(figures.error_count));
  text.add_literal("  (Last @ ");
  text.add(figures.cLastErrorTime);
  text.add_literal(", ");
  text.add(figures.cLastErrorInfo);
  text.add_literal(")\n");
  colour(text, COLOUR_NORMAL);
}

}  // namespace

void add_coloured(TextBuilder& text, unsigned value, const char* field) {
  colour(text, value);
  text.add(field);
  colour(text, COLOUR_NORMAL);
}

void draw_loopback_heading(TextBuilder& text, const LoopbackFigures& figures, Coord origin,
                           std::uint32_t cycle_size) {
  // Pending text belongs at the old cursor position; written after the move, it would land inside
  // the new screen.
  text.emit();
  set_cursor_position(origin);
  // A figure shorter than the one it replaces would leave the old one's last digits.
  erase_below_cursor();
  add_device(text, figures);
  add_totals(text, figures, cycle_size);
  add_errors(text, figures);
  text.add_literal("\n                           LAST   AVERAGE    AVERAGE     MAX     MIN");
  text.add_literal("\n                                  LAST ");
  text.add_integer(LOOPBACK_LAST_N);
  text.add_literal("\n---------------------------------------------------------------------");
}

void add_direction_row(TextBuilder& text, bool out, const LoopDirection& direction, std::uint32_t cycle_count) {
  char values[160];
  format_direction_values(&direction, cycle_count, values, sizeof values);
  // A cycle has many rows when its transfers come in pieces: the text holds one at a time.
  text.emit();
  if (out) {
    text.add_literal("\nOUT - from host (MB/s):   ");
  } else {
    text.add_literal("\nIN  - to host   (MB/s):   ");
  }
  add_coloured(text, COLOUR_GREEN, values);
}

void add_timestamps(TextBuilder& text, const LoopbackFigures& figures) {
  text.add_literal("\nTimestamps:               ");
  colour(text, COLOUR_DARK_GREEN);
  text.add_literal("Out Max: ");
  text.add(figures.out.cLastMaxTime);
  text.add_literal("   Out Min: ");
  text.add(figures.out.cLastMinTime);
  text.add_char(' ');
  colour(text, COLOUR_NORMAL);
  colour(text, COLOUR_DARK_GREEN);
  text.add_literal("\n                          In Max:  ");
  text.add(figures.in.cLastMaxTime);
  text.add_literal("   In Min:  ");
  text.add(figures.in.cLastMinTime);
  text.add_char(' ');
  colour(text, COLOUR_NORMAL);
}
