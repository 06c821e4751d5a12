/*
 * Reads the system clock and turns it into the ISO 8601 texts that runs and events carry, and
 * makes run ids. The millisecond text is cut from the microsecond one, so both share one layout.
 */
#include "events/run_identity.h"

#include <chrono>
#include <cstdio>
#include <random>

#ifndef BENCHSOURCE_VERSION
// Used only when the build does not define the version itself.
#define BENCHSOURCE_VERSION "unknown"
#endif

std::int64_t utc_now_micros() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

std::size_t format_utc_micros(std::int64_t micros, char* text) {
  using namespace std::chrono;
  sys_time<microseconds> when{microseconds{micros}};
  // floor, not a cast, keeps times before 1970 right: -1 microsecond falls on 1969-12-31 at
  // 23:59:59.999999, with no negative clock part.
  sys_days day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss<microseconds> clock{when - day};
  int length = std::snprintf(text, 32, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  // A four-digit year gives 27 characters. A text that did not fit counts as length 0.
  return length > 0 && length < 32 ? static_cast<std::size_t>(length) : 0;
}

std::string utc_now_millis() {
  char text[32];
  std::size_t length = format_utc_micros(utc_now_micros(), text);
  // ".123456Z" becomes ".123Z"
  if (length > 4) {
    // Cuts the digits without rounding, so .999999 becomes .999 and never carries into the
    // seconds.
    text[length - 4] = 'Z';
    text[length - 3] = '\0';
  }
  return text;
}

std::string random_uuid() {
  std::random_device entropy;
  // The clock is mixed in because the standard lets random_device be deterministic.
  std::mt19937_64 generator((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  // The third printed group is these low 16 bits: ABCD becomes 4BCD.
  high = (high & ~0xF000ULL) | 0x4000ULL;            // version 4
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(high >> 32), static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF), static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

const char* software_version() { return BENCHSOURCE_VERSION; }
