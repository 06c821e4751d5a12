#include <cstdio>

#include "console/console.h"
#include "tool/tool_ops.h"

namespace {

struct UsagePiece {
  unsigned colour;
  const char* text;
  const char* plain;  // printed after the piece in the normal colour
};

constexpr UsagePiece SUMMARY[] = {
    {COLOUR_DARK_RED, "-a", " | "},
    {COLOUR_DARK_YELLOW, "-c SIZE LOOPS", " | "},
    {COLOUR_DARK_GREEN, "-d START COUNT", " | "},
    {COLOUR_DARK_CYAN, "-f FILE START", " | "},
    {COLOUR_DARK_MAGENTA, "-h", " | "},
    {COLOUR_RED, "-l", " | "},
    {COLOUR_YELLOW, "-r", " | \n        "},
    {COLOUR_GREEN, "-s START COUNT VALUE", " | "},
    {COLOUR_CYAN, "-u", " | "},
    {COLOUR_MAGENTA, "-v\n", ""},
};

constexpr UsagePiece DESCRIPTIONS[] = {
    {COLOUR_DARK_RED, "\n -a                   ", "- display auto-detected devices and their device numbers"},
    {COLOUR_DARK_YELLOW, "\n -c SIZE LOOPS        ", "- run custom loopback with SIZE byte transfers LOOP times"},
    {COLOUR_DARK_GREEN, "\n -d START COUNT       ", "- dump COUNT bytes of memory at START address"},
    {COLOUR_DARK_CYAN, "\n -f FILE START        ", "- download FILE from host to device at START address"},
    {COLOUR_DARK_MAGENTA, "\n -h                   ", "- display usage"},
    {COLOUR_RED, "\n -l                   ", "- run maximum size loopback test"},
    {COLOUR_YELLOW, "\n -r                   ", "- run random size loopback test"},
    {COLOUR_GREEN, "\n -s START COUNT VALUE ", "- set COUNT bytes of memory at START address with VALUE"},
    {COLOUR_CYAN, "\n -u                   ", "- service IO requests from device"},
    {COLOUR_MAGENTA, "\n -v                   ", "- display firmware version information"},
    {COLOUR_DARK_GREEN, "\n -b                   ", "- run bench source diagnostics"},
};

constexpr UsagePiece EXAMPLES[] = {
    {COLOUR_RED, "-l", "            - run loopback on device 0"},
    {COLOUR_DARK_YELLOW, "-c2 512 1000", "  - run 512 byte loopback for 1000 loops on device 2"},
    {COLOUR_DARK_GREEN, "-d3 0x0 0x100", " - dump 0x100 bytes from address 0x0 on device 3"},
    {COLOUR_CYAN, "-u", "            - service IO requests from device 0"},
};

void print_pieces(const UsagePiece* pieces, std::size_t count, const char* lead) {
  for (std::size_t i = 0; i < count; ++i) {
    if (lead != nullptr) print_colour(COLOUR_WHITE, lead);
    print_colour(pieces[i].colour, pieces[i].text);
    std::fputs(pieces[i].plain, stdout);
  }
}

}  // namespace

void print_usage(bool brief) {
  print_colour(COLOUR_WHITE, "\n\nbenchtool ");
  print_pieces(SUMMARY, sizeof SUMMARY / sizeof SUMMARY[0], nullptr);
  print_pieces(DESCRIPTIONS, sizeof DESCRIPTIONS / sizeof DESCRIPTIONS[0], nullptr);
  print_colour(COLOUR_WHITE, "\n\nNote:");
  std::fputs("  If multiple EZ-EXTENDERs are connected you can add a device number to", stdout);
  std::fputs("\nthe switch in order to access a particular device, otherwise the default is 0.", stdout);
  if (brief) return;
  print_colour(COLOUR_WHITE, "\n\nExample usage:\n");
  print_pieces(EXAMPLES, sizeof EXAMPLES / sizeof EXAMPLES[0], "\nbenchtool ");
}
