/*
 * Copies text while turning the bytes selected by a mask into hex escapes; text of printable ASCII
 * alone skips the scan, and the UTF-8 check decides how far each step moves.
 */
#include "base/visible_text.h"

// `at` must be below text.size(), since the lead byte is read before any bounds check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned lead = byte(at);
  // ASCII, stray continuation bytes and the always overlong leads 0xC0 and 0xC1 all give 0, so
  // callers must handle ASCII first.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  unsigned second = byte(at + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // a surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

namespace {

// Whether every byte is printable ASCII, which is kept as it is whatever `which` asks.
bool plain_ascii(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string visible_text(std::string_view text, unsigned which) {
  static constexpr char HEX[] = "0123456789abcdef";
  if (plain_ascii(text)) return std::string(text);  // nearly every text: no byte by byte copy
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = c < 0x80 ? 1 : utf8_sequence_length(text, at);
    bool control = c < 0x20 || c == 0x7F;
    if ((length == 0 && (which & VISIBLE_BAD_UTF8) != 0) || (control && (which & VISIBLE_CONTROLS) != 0)) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out.append(text.data() + at, length == 0 ? 1 : length);
    }
    // A bad byte advances by one, so valid text after it survives: E2 82 41 becomes \xe2\x82A.
    at += length == 0 ? 1 : length;
  }
  return out;
}
