// The host tool's operations and the pieces of its command line that they share.
#pragma once

#include <cstdint>

#include "console/service_result.h"

// Number syntax of every numeric parameter: "0x"/"0X" and hex digits, else a signed
// decimal number, stored as unsigned 32 bits. Returns false (leaving `value` alone)
// when the text is not a number.
bool parse_number(const char* text, std::uint32_t* value);

// The device number written after a switch letter: decimal, 0 when missing or not a number.
std::uint32_t parse_device_number(const char* text);

// The parameter checks shared by several switches: true when the value is allowed,
// otherwise the check's message has been printed.
bool check_size(std::uint32_t size);
bool check_count(std::uint32_t count);
bool check_value(std::uint32_t value);

void print_usage(bool brief);

ServiceResult memory_dump(std::uint32_t start, std::uint32_t count);
ServiceResult memory_set(std::uint32_t start, std::uint32_t count, std::uint8_t value);
ServiceResult file_download(const char* file, std::uint32_t start);
