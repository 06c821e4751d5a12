// The syntax of the switches' numeric parameters and the checks that several share.
#pragma once

#include <cstdint>

// Number syntax of every numeric parameter: "0x"/"0X" and hex digits, else a signed
// decimal number, stored as unsigned 32 bits. Returns false (leaving `value` alone)
// when the text is not a number.
bool parse_number(const char* text, std::uint32_t* value);

// The device number written after a switch letter: decimal, 0 when missing or not a number.
std::uint32_t parse_device_number(const char* text);

// True when the value is allowed, otherwise the check's message has been printed.
bool check_size(std::uint32_t size);
bool check_count(std::uint32_t count);
bool check_value(std::uint32_t value);
