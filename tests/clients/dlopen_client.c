/* A client as a test program written in C would be: it loads the library by name at
 * run time and calls the exported functions. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>

#include "bench_source.h"

/* Loads the library given in argv[1], looks up its functions and runs one session from init to
   close, printing what the calls return. Those values do not affect the exit status. Call order
   matters, because the library remembers the last accepted offset and output for its headroom
   checks. */
#define LOOK_UP(name)                                              \
  name##_fn name##_p = (name##_fn)dlsym(library, #name);           \
  if (name##_p == NULL) {                                          \
    printf("missing %s\n", #name);                                 \
    return 1;                                                      \
  }

/* dlsym returns an untyped pointer, so the compiler cannot check these signatures against
   bench_source.h. LOOK_UP finds each type by its _fn suffix. */
typedef unsigned long (*bench_src_init_fn)(int);
typedef unsigned long (*bench_src_close_fn)(void);
typedef unsigned long (*bench_src_configure_fn)(KVS_HW_CONFIG);
typedef unsigned long (*bench_src_output_voltage_fn)(OUTPUT_RANGE_ENUM, double);
typedef unsigned long (*bench_src_output_offset_voltage_fn)(double);
typedef unsigned long (*bench_src_voltage_step_fn)(double, double, int, int, bool);
typedef unsigned int (*bench_src_calibration_fn)(CAL_TYPE_ENUM);
typedef void (*bench_src_user_gp_bits_fn)(unsigned long, unsigned long);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  /* RTLD_NOW makes an unresolved function fail here, not at its first call. */
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("dlopen: %s\n", dlerror());
    return 1;
  }
  LOOK_UP(bench_src_init)
  LOOK_UP(bench_src_close)
  LOOK_UP(bench_src_configure)
  LOOK_UP(bench_src_output_voltage)
  LOOK_UP(bench_src_output_offset_voltage)
  LOOK_UP(bench_src_voltage_step)
  LOOK_UP(bench_src_calibration)
  LOOK_UP(bench_src_user_gp_bits)
  if (dlsym(library, "bench_src_command") != NULL) printf("internal function exported\n");

  printf("init(16) = %lu\n", bench_src_init_p(16));
  printf("init(0) = %lu\n", bench_src_init_p(0));
  printf("configure(9) = %lu\n", bench_src_configure_p(KVS_HW_CONNECT_OUTPUT));
  printf("configure(10) = %lu\n", bench_src_configure_p((KVS_HW_CONFIG)10));
  printf("offset(1.0) = %lu\n", bench_src_output_offset_voltage_p(1.0));
  /* Within the range's 10.5 limit but refused: 10.0 plus the offset 1.0 exceeds the 10.5 headroom. */
  printf("output(0, 10.0) = %lu\n", bench_src_output_voltage_p(OUTPUT_SE_10V, 10.0));
  /* Accepted, as a differential range adds only half: 10.0 / 2 + 1.0 = 6.0. */
  printf("output(3, 10.0) = %lu\n", bench_src_output_voltage_p(OUTPUT_DIFF_20V, 10.0));
  /* Uses the range just accepted: the ends come to 0.0 and 2.0 with the offset. */
  printf("step(-2, 2, 5, 3, true) = %lu\n", bench_src_voltage_step_p(-2.0, 2.0, 5, 3, true));
  printf("calibration(EXT) = %u\n", bench_src_calibration_p(CAL_EXT));
  bench_src_user_gp_bits_p(1, 1);
  printf("close() = %lu\n", bench_src_close_p());
  printf("close() = %lu\n", bench_src_close_p());
  dlclose(library);
  return 0;
}
