/*
 * Writes out the gathered text before each colour change or coloured print, so that buffered text
 * and direct console calls appear in the order they were made.
 */
#include "tool/text_builder.h"

#include <cstdio>

#include "console/console.h"
#include "tool/decimal_format.h"

void TextBuilder::add_integer(long long value) {
  char digits[INTEGER_TEXT_SIZE];
  add(digits, format_integer(value, digits));
}

void TextBuilder::emit() {
  if (length_ > 0) std::fwrite(data_, 1, length_, stdout);
  length_ = 0;
}

void TextBuilder::colour(unsigned value) {
  emit();
  set_text_colour(value);
}

void TextBuilder::coloured(unsigned value, const char* text) {
  emit();
  print_colour(value, text);
}
