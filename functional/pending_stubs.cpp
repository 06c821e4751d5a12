// Temporary: weak stand-ins for the library's internal calls until they land, so that
// the tool links. Removed once the library provides them.
#include "source/source_internal.h"

__attribute__((weak)) std::int32_t bench_src_command(std::int32_t, const void*) { return 1; }
__attribute__((weak)) std::int32_t bench_src_write_offset_dac(std::uint32_t) { return 1; }
__attribute__((weak)) std::int32_t bench_src_write_compound_dac(std::int32_t, std::uint32_t, std::uint32_t) {
  return 1;
}
__attribute__((weak)) void bench_src_read_adc(AdcResults*) {}
