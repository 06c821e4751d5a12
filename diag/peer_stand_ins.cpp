// Weak stand-ins for the library's service commands and the firmware report, which are
// built alongside the diagnostics program: they let it link until the real operations
// are in, and any real definition replaces them at link time. Remove this file once
// both have landed.
#include "link/firmware_query.h"
#include "source/source_internal.h"

#define STAND_IN __attribute__((weak))

STAND_IN std::uint32_t print_firmware_info() { return 0; }
STAND_IN std::int32_t bench_src_command(std::int32_t, const void*) { return 0; }
STAND_IN std::int32_t bench_src_write_offset_dac(std::uint32_t) { return 0; }
STAND_IN std::int32_t bench_src_write_compound_dac(std::int32_t, std::uint32_t, std::uint32_t) { return 0; }
STAND_IN std::int32_t bench_src_test_jig_control(std::int32_t, bool) { return 0; }
STAND_IN std::int32_t bench_src_core_timer_test() { return 0; }
STAND_IN std::int32_t bench_src_serial_port_test() { return 0; }
STAND_IN std::int32_t bench_src_serial_read_setup(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                  std::uint32_t) {
  return 0;
}
STAND_IN std::int32_t bench_src_serial_write_setup(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, std::uint32_t, std::uint32_t) {
  return 0;
}
STAND_IN std::int32_t bench_src_disable_serial_clock() { return 0; }
STAND_IN std::int32_t bench_src_adc_clock_enable(unsigned char) { return 0; }
STAND_IN void bench_src_read_adc(AdcResults*) {}
STAND_IN std::int32_t bench_src_set_source_clock() { return 0; }
STAND_IN std::int64_t bench_src_read_source_clock(std::tm* record) {
  *record = std::tm{};
  return -1;
}
STAND_IN std::int32_t bench_src_update_boot_flash(const char*) { return 0; }
STAND_IN std::int32_t bench_src_set_default_cal(std::int32_t) { return 0; }
