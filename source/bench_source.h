/* The bench source library: the eight exported functions and their enumerations.
 * Plain C, usable from C, C++ and ctypes. Errors come back as BNCH_SRC_ERR_ codes and
 * are printed on the console by the function that detects them. */
#ifndef BENCH_SOURCE_H
#define BENCH_SOURCE_H

#include <stdbool.h>

#if defined(_WIN32)
#define BENCH_SRC_API __declspec(dllexport)
#elif defined(__GNUC__)
#define BENCH_SRC_API __attribute__((visibility("default")))
#else
#define BENCH_SRC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  OUTPUT_SE_10V = 0,
  OUTPUT_SE_5V = 1,
  OUTPUT_SE_2V5 = 2,
  OUTPUT_DIFF_20V = 3,
  OUTPUT_DIFF_10V = 4,
  OUTPUT_DIFF_5V = 5,
  OUTPUT_DIFF_2V5 = 6
} OUTPUT_RANGE_ENUM;

typedef enum {
  KVS_HW_ATTEN_1_00 = 0,
  KVS_HW_ATTEN_0_75 = 1,
  KVS_HW_ATTEN_0_50 = 2,
  KVS_HW_ATTEN_0_25 = 3,
  KVS_HW_BANDWIDTH_LOW = 4,
  KVS_HW_BANDWIDTH_HIGH = 5,
  KVS_HW_ADC_GAIN_LOW = 6,
  KVS_HW_ADC_GAIN_HIGH = 7,
  KVS_HW_CONNECT_CAL = 8,
  KVS_HW_CONNECT_OUTPUT = 9
} KVS_HW_CONFIG;

typedef enum { CAL_EXT = 0, CAL_INT = 1, CAL_BOTH = 2 } CAL_TYPE_ENUM;

/* Finds the instrument with this ID (0 to 15) among the attached boards and brings it
 * to its initial state. 0, 1 (ID out of range) or 2 (not found). */
BENCH_SRC_API unsigned long bench_src_init(int id);
/* Releases the instrument: 0, 3 (read handle not open) or 4 (write handle not open). */
BENCH_SRC_API unsigned long bench_src_close(void);
/* Sets one hardware switch (attenuator, bandwidth, ADC gain or output relay): 0, or 5
 * (not a KVS_HW_CONFIG value; nothing sent, nothing printed). */
BENCH_SRC_API unsigned long bench_src_configure(KVS_HW_CONFIG config);
/* Sets the output voltage in a range: 0, 11 (no such range), 6 (beyond the range's limit)
 * or 8 (with the offset beyond the output's headroom); nothing is sent on an error. */
BENCH_SRC_API unsigned long bench_src_output_voltage(OUTPUT_RANGE_ENUM range, double voltage);
/* Sets the offset voltage: 0, 7 (beyond its limit) or 8 (with the output voltage beyond
 * the headroom); nothing is sent on an error. */
BENCH_SRC_API unsigned long bench_src_output_offset_voltage(double voltage);
/* Starts (enable true) or stops the step sequence: num_step points from start to stop,
 * swept cycles times, one per external interrupt pulse: 0, 9 or 10 (start or stop beyond
 * the headroom). */
BENCH_SRC_API unsigned long bench_src_voltage_step(double start, double stop, int num_step, int cycles,
                                                   bool enable);
/* Calibrates the instrument, with the voltmeter set up first: 0, or 12 (an external
 * calibration without the meter available; nothing sent). */
BENCH_SRC_API unsigned int bench_src_calibration(CAL_TYPE_ENUM type);
/* Sets the two user bits: each is on for any nonzero argument. */
BENCH_SRC_API void bench_src_user_gp_bits(unsigned long bit0, unsigned long bit1);

#ifdef __cplusplus
}
#endif

#endif
