// Outside text (the instrument's, an operator's, an old store's) made fit to show or to
// put in a format that has no room for it: the bytes a reader would act on or refuse are
// written as \xHH (lower-case hex), every other byte as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Which bytes visible_text rewrites, or-ed.
inline constexpr unsigned VISIBLE_CONTROLS = 1;  // control characters: below 0x20, and 0x7F
inline constexpr unsigned VISIBLE_BAD_UTF8 = 2;  // bytes that are not part of valid UTF-8

std::string visible_text(std::string_view text, unsigned which = VISIBLE_CONTROLS | VISIBLE_BAD_UTF8);

// The length of the valid UTF-8 sequence of two or more bytes at `at`, else 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
