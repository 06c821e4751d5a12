/* A bench's own test program in plain C, built against the package's header and import
 * library only: finds the source with the ID on its command line, sets the output
 * voltage given after it in the 10 V range and releases the source. Prints each call's
 * result and exits with the first one that is not BNCH_SRC_ERR_NONE. */
#include <stdio.h>
#include <stdlib.h>

#include "bench_source.h"

static unsigned long shown(const char* call, unsigned long result) {
  printf("%s = %lu\n", call, result);
  fflush(stdout);
  return result;
}

int main(int argc, char** argv) {
  unsigned long result;
  if (argc != 3) {
    fputs("usage: package_client ID VOLTS\n", stderr);
    return 99;
  }
  result = shown("bench_src_init", bench_src_init(atoi(argv[1])));
  if (result != BNCH_SRC_ERR_NONE) return (int)result;
  result = shown("bench_src_output_voltage", bench_src_output_voltage(OUTPUT_SE_10V, atof(argv[2])));
  if (result != BNCH_SRC_ERR_NONE) return (int)result;
  return (int)shown("bench_src_close", bench_src_close());
}
