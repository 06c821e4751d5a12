// The usage text: a summary line and a line for each switch from the switch table,
// then the examples.
#include "tool/usage.h"

#include <cstdio>

#include "console/console.h"

namespace {

struct Example {
  char letter;  // the switch shown, in its colour
  const char* command;
  const char* explanation;
};

// The spaces that open each explanation line the dashes up: a command and its padding fill 14
// columns, so "-c2 512 1000" (12 characters) is followed by two spaces and "-l" by twelve.
constexpr Example EXAMPLES[] = {
    {'l', "-l", "            - run loopback on device 0"},
    {'c', "-c2 512 1000", "  - run 512 byte loopback for 1000 loops on device 2"},
    {'d', "-d3 0x0 0x100", " - dump 0x100 bytes from address 0x0 on device 3"},
    {'u', "-u", "            - service IO requests from device 0"},
};

// Each row's own `summary` value picks what follows it, so the line breaks depend on the order of
// the rows; `last` ends the line but does not stop the loop. A hidden row is still listed by
// print_descriptions.
void print_summary(std::span<const SwitchRow> rows) {
  for (const SwitchRow& row : rows) {
    switch (row.summary) {
      case SummaryPlace::hidden:
        break;
      case SummaryPlace::item:
        print_colour(row.colour, row.synopsis);
        std::fputs(" | ", stdout);
        break;
      case SummaryPlace::end_of_line:
        print_colour(row.colour, row.synopsis);
        std::fputs(" | \n        ", stdout);
        break;
      case SummaryPlace::last:
        print_colour_str(row.colour, "%s\n", row.synopsis);
        break;
    }
  }
}

void print_descriptions(std::span<const SwitchRow> rows) {
  for (const SwitchRow& row : rows) {
    // Left-aligned and padded to 21 columns so that the descriptions start in one column; a longer
    // synopsis is printed whole and pushes its description to the right.
    print_colour_str(row.colour, "\n %-21s", row.synopsis);
    std::fputs(row.description, stdout);
  }
}

// The first row with the letter wins; without one the example is still printed, in white.
unsigned colour_of(std::span<const SwitchRow> rows, char letter) {
  for (const SwitchRow& row : rows) {
    if (row.letter == letter) return row.colour;
  }
  return COLOUR_WHITE;
}

void print_examples(std::span<const SwitchRow> rows) {
  for (const Example& example : EXAMPLES) {
    print_colour(COLOUR_WHITE, "\nbenchtool ");
    print_colour(colour_of(rows, example.letter), example.command);
    std::fputs(example.explanation, stdout);
  }
}

}  // namespace

void print_usage(std::span<const SwitchRow> rows, bool brief) {
  print_colour(COLOUR_WHITE, "\n\nbenchtool ");
  print_summary(rows);
  print_descriptions(rows);
  print_colour(COLOUR_WHITE, "\n\nNote:");
  std::fputs("  If multiple EZ-EXTENDERs are connected you can add a device number to", stdout);
  std::fputs("\nthe switch in order to access a particular device, otherwise the default is 0.", stdout);
  // The note ends without a newline on this path.
  if (brief) return;
  print_colour(COLOUR_WHITE, "\n\nExample usage:\n");
  print_examples(rows);
}
