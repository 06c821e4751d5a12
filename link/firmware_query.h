// Asking the firmware what it supports, and its version record.
#pragma once

#include <cstdint>

std::uint32_t query_firmware(std::uint32_t code);
std::uint32_t read_firmware_version(std::uint8_t (&buffer)[160]);
std::uint32_t print_firmware_info();
