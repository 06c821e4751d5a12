// SHA-256 of a text, for naming versioned data (a limit set, a plan) by its content.
#pragma once

#include <string>

// The digest of `bytes` as 64 lowercase hex digits; empty when the system cannot make it.
std::string plat_sha256_hex(const std::string& bytes);
