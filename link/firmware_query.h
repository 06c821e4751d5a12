// Asking the firmware what it supports, and its version record. All three need an open
// board and print their failures in red.
#pragma once

#include <cstddef>
#include <cstdint>

// The version record: five text fields of VERSION_FIELD_WIDTH bytes, each meant to be
// zero-terminated (a full one is not), at these offsets.
inline constexpr std::uint32_t VERSION_RECORD_SIZE = 160;
inline constexpr std::size_t VERSION_FIELD_WIDTH = 32;
inline constexpr std::size_t VERSION_BUILD_DATE_OFFSET = 0;
inline constexpr std::size_t VERSION_BUILD_TIME_OFFSET = 32;
inline constexpr std::size_t VERSION_FIRMWARE_OFFSET = 64;
inline constexpr std::size_t VERSION_TARGET_OFFSET = 96;
inline constexpr std::size_t VERSION_APPLICATION_OFFSET = 128;
static_assert(VERSION_APPLICATION_OFFSET + VERSION_FIELD_WIDTH == VERSION_RECORD_SIZE, "the last field ends the record");

// Asks whether the firmware supports a USB command code: the reply's ulParam (nonzero:
// supported), or 0 when either transfer failed or the reply was not a whole block.
std::uint32_t query_firmware(std::uint32_t code);
// Reads the version record into the buffer: SERVICE_OK, SERVICE_BLOCK_NOT_WRITTEN (buffer
// untouched) or SERVICE_READ_FAILED (it holds only zeros and what bytes came).
std::uint32_t read_firmware_version(std::uint8_t (&buffer)[VERSION_RECORD_SIZE]);
// Reads the record and prints its five fields; read_firmware_version's result. A record
// that was read is also copied to `record` (VERSION_RECORD_SIZE bytes) when given.
std::uint32_t print_firmware_info(std::uint8_t* record = nullptr);
