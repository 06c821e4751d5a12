// Placeholders until the library lands, so that the tool links.
#include "source/source_internal.h"

// Both flags are also defined beside the real functions, so the two sets cannot be linked
// together.
bool host_io_enabled = false;
bool external_cal_available = false;

extern "C" {
// 2 is BNCH_SRC_ERR_INIT_FAILED: no instrument is ever found.
unsigned long bench_src_init(int) { return 2; }
// 4 is BNCH_SRC_ERR_INVALID_WRITE_HANDLE, as for an instrument that is not open.
unsigned long bench_src_close(void) { return 4; }
unsigned long bench_src_configure(KVS_HW_CONFIG) { return 0; }
unsigned long bench_src_output_voltage(OUTPUT_RANGE_ENUM, double) { return 0; }
unsigned long bench_src_output_offset_voltage(double) { return 0; }
unsigned long bench_src_voltage_step(double, double, int, int, bool) { return 0; }
unsigned int bench_src_calibration(CAL_TYPE_ENUM) { return 0; }
void bench_src_user_gp_bits(unsigned long, unsigned long) {}
}
