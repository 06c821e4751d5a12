// A screen's text gathered between console calls and written with one stdio call: a
// screen refreshed many times a second must not pay for a formatted print per field.
#pragma once

#include <cstddef>
#include <cstring>

class TextBuilder {
 public:
  void add(const char* text, std::size_t size) {
    if (size > sizeof data_ - length_) size = sizeof data_ - length_;  // never overruns
    std::memcpy(data_ + length_, text, size);
    length_ += size;
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  template <std::size_t N>
  void add_literal(const char (&text)[N]) {
    add(text, N - 1);
  }
  void add_char(char c) { add(&c, 1); }
  // As printf's "%d" or "%lld" writes it.
  void add_integer(long long value);

  // Writes out what was gathered, before a console call that writes or moves the cursor.
  void emit();
  // The colour for what follows.
  void colour(unsigned value);
  // A text in a colour, the console's normal colour after it.
  void coloured(unsigned value, const char* text);

 private:
  char data_[2048];
  std::size_t length_ = 0;
};
