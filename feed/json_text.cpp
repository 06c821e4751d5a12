/*
 * Builds JSON values by appending to the caller's string, which is never cleared here, so a line
 * can be put together piece by piece. The text function walks its input and picks a form for each
 * byte or UTF-8 sequence; the number functions format into a local buffer first.
 */
#include "feed/json_text.h"

#include <charconv>
#include <cmath>

#include "base/visible_text.h"

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code >> shift) & 0xF];
}

}  // namespace

void json_append_text(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (std::size_t length = utf8_sequence_length(text, at); length > 0) {
      out.append(text.data() + at, length);
      at += length;
      continue;
    } else {
      append_escape(out, 0xDC00 + c);
    }
    ++at;
  }
  out += '"';
}

void json_append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void json_append_integer(std::string& out, std::int64_t value) {
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}
