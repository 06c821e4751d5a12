// The names and times a run is told with.
#pragma once

#include <cstdint>
#include <string>

// UTC now, ISO 8601 with milliseconds: 2026-01-31T12:00:00.000Z
std::string utc_now_millis();
// A UTC time in microseconds since 1970 as ISO 8601 with microseconds, into `text` (at
// least 32 bytes); its length.
std::size_t format_utc_micros(std::int64_t micros, char* text);
std::int64_t utc_now_micros();
// A random (version 4) UUID.
std::string random_uuid();
// The software's version, as the build gives it.
const char* software_version();
