// The few pieces of JSON the feed writes, appended to a string: texts (any bytes: valid
// UTF-8 as it is, control characters escaped, every byte that is not UTF-8 as \udcXX,
// the "surrogateescape" form that gives the bytes back) and numbers (the shortest form
// that reads back to the same double; null for one that is not finite).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void json_append_text(std::string& out, std::string_view text);
void json_append_number(std::string& out, double value);
void json_append_integer(std::string& out, std::int64_t value);
