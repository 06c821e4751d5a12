/* The bench source library: the eight exported functions, their enumerations and
 * their result codes. Plain C (C89 and later), usable from C, C++ and ctypes. Errors
 * come back as BNCH_SRC_ERR_ codes and are printed on the console by the function that
 * detects them. */
#ifndef BENCH_SOURCE_H
#define BENCH_SOURCE_H

/* The step function's flag is a bool; C89 has none, and passes the one-byte value
 * that a bool is in the calling convention. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#include <stdbool.h>
#define BENCH_SRC_BOOL bool
#else
#define BENCH_SRC_BOOL unsigned char
#endif

/* Windows: imported from benchsource.dll by a client, exported by the DLL's own build
 * (BENCH_SRC_BUILDING_DLL), plain where the library's code is linked into a program
 * (BENCH_SRC_STATIC). */
#if defined(_WIN32) && defined(BENCH_SRC_BUILDING_DLL)
#define BENCH_SRC_API __declspec(dllexport)
#elif defined(_WIN32) && defined(BENCH_SRC_STATIC)
#define BENCH_SRC_API
#elif defined(_WIN32)
#define BENCH_SRC_API __declspec(dllimport)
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

/* The functions' result codes; each function's comment names those it returns without
 * the BNCH_SRC_ERR_ prefix. */
typedef enum {
  BNCH_SRC_ERR_NONE = 0,
  BNCH_SRC_ERR_INVALID_ID_REQUEST = 1,
  BNCH_SRC_ERR_INIT_FAILED = 2,
  BNCH_SRC_ERR_INVALID_READ_HANDLE = 3,
  BNCH_SRC_ERR_INVALID_WRITE_HANDLE = 4,
  BNCH_SRC_ERR_INVALID_CONFIG = 5,
  BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE = 6,
  BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE = 7,
  BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE = 8,
  BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE = 9,
  BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE = 10,
  BNCH_SRC_ERR_BAD_VOUT_RANGE = 11,
  BNCH_SRC_ERR_INVALID_CAL_RQST = 12
} BNCH_SRC_ERROR;

/* Finds the instrument with this ID (0 to 15) among the attached boards and brings it
 * to its initial state: NONE, INVALID_ID_REQUEST or INIT_FAILED (not found). */
BENCH_SRC_API unsigned long bench_src_init(int id);
/* Releases the instrument: NONE, INVALID_READ_HANDLE or INVALID_WRITE_HANDLE (not open). */
BENCH_SRC_API unsigned long bench_src_close(void);
/* Sets one hardware switch (attenuator, bandwidth, ADC gain or output relay): NONE, or
 * INVALID_CONFIG (not a KVS_HW_CONFIG value; nothing sent, nothing printed). */
BENCH_SRC_API unsigned long bench_src_configure(KVS_HW_CONFIG config);
/* Sets the output voltage in a range: NONE, BAD_VOUT_RANGE (no such range),
 * VOLTAGE_OUT_OF_RANGE (beyond the range's limit) or VOLTAGE_SUM_OUT_OF_RANGE (with the
 * offset beyond the output's headroom); nothing is sent on an error. */
BENCH_SRC_API unsigned long bench_src_output_voltage(OUTPUT_RANGE_ENUM range, double voltage);
/* Sets the offset voltage: NONE, OFFSET_OUT_OF_RANGE (beyond its limit) or
 * VOLTAGE_SUM_OUT_OF_RANGE (with the output voltage beyond the headroom); nothing is
 * sent on an error. */
BENCH_SRC_API unsigned long bench_src_output_offset_voltage(double voltage);
/* Starts (enable true) or stops the step sequence: num_step points from start to stop,
 * swept cycles times, one per external interrupt pulse: NONE, VTEP_START_OUT_OF_RANGE or
 * VTEP_STOP_OUT_OF_RANGE (beyond the headroom). */
BENCH_SRC_API unsigned long bench_src_voltage_step(double start, double stop, int num_step, int cycles,
                                                   BENCH_SRC_BOOL enable);
/* Calibrates the instrument, with the voltmeter set up first: NONE, or INVALID_CAL_RQST
 * (an external calibration without the meter available; nothing sent). */
BENCH_SRC_API unsigned int bench_src_calibration(CAL_TYPE_ENUM type);
/* Sets the two user bits: each is on for any nonzero argument. */
BENCH_SRC_API void bench_src_user_gp_bits(unsigned long bit0, unsigned long bit1);

#ifdef __cplusplus
}
#endif

#endif
