#!/usr/bin/env bash
# The public header compiles as C89 and later C standards, and as C++, with -pedantic
# and without a warning, under gcc and clang; its error codes have their names. So does
# the voltmeter library's header.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/client.c" <<'C'
#include <bench_source.h>
int main(void) {
  int codes[13];
  codes[0] = BNCH_SRC_ERR_NONE;
  codes[1] = BNCH_SRC_ERR_INVALID_ID_REQUEST;
  codes[2] = BNCH_SRC_ERR_INIT_FAILED;
  codes[3] = BNCH_SRC_ERR_INVALID_READ_HANDLE;
  codes[4] = BNCH_SRC_ERR_INVALID_WRITE_HANDLE;
  codes[5] = BNCH_SRC_ERR_INVALID_CONFIG;
  codes[6] = BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE;
  codes[7] = BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE;
  codes[8] = BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE;
  codes[9] = BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE;
  codes[10] = BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE;
  codes[11] = BNCH_SRC_ERR_BAD_VOUT_RANGE;
  codes[12] = BNCH_SRC_ERR_INVALID_CAL_RQST;
  {
    int i;
    for (i = 0; i < 13; ++i) {
      if (codes[i] != i) return 1;
    }
  }
  return 0;
}
C
cp "$work/client.c" "$work/client.cpp"
include=${INCLUDE_DIR:-$SOURCE_DIR/source}
for pair in gcc:g++ clang:clang++; do
  cc=${pair%:*} cxx=${pair#*:}
  for standard in c89 c99 c11 c17; do
    "$cc" -std=$standard -pedantic -Wall -Wextra -Werror -I"$include" -c "$work/client.c" -o "$work/client.o"
  done
  "$cxx" -std=c++98 -pedantic -Wall -Wextra -Werror -I"$include" -c "$work/client.cpp" -o "$work/client.o"
done
gcc -std=c89 -pedantic -I"$include" -o "$work/client" "$work/client.c"
"$work/client"

cat >"$work/meter.c" <<'C'
#include <bench_meter.h>
int main(void) {
  int codes[9];
  codes[0] = BENCH_METER_OK;
  codes[1] = BENCH_METER_ERR_BAD_URL;
  codes[2] = BENCH_METER_ERR_UNKNOWN_MODEL;
  codes[3] = BENCH_METER_ERR_NOT_REACHED;
  codes[4] = BENCH_METER_ERR_NO_ANSWER;
  codes[5] = BENCH_METER_ERR_IN_USE;
  codes[6] = BENCH_METER_ERR_BAD_HANDLE;
  codes[7] = BENCH_METER_ERR_NO_READING;
  codes[8] = BENCH_METER_ERR_NULL_ARGUMENT;
  {
    int i;
    for (i = 0; i < 9; ++i) {
      if (codes[i] != i) return 1;
    }
  }
  return BENCH_METER_API_VERSION == 1 ? 0 : 1;
}
C
cp "$work/meter.c" "$work/meter.cpp"
meter_include=${INCLUDE_DIR:-$SOURCE_DIR/meter_api}
for pair in gcc:g++ clang:clang++; do
  cc=${pair%:*} cxx=${pair#*:}
  for standard in c89 c99 c11 c17; do
    "$cc" -std=$standard -pedantic -Wall -Wextra -Werror -I"$meter_include" -c "$work/meter.c" -o "$work/meter.o"
  done
  "$cxx" -std=c++98 -pedantic -Wall -Wextra -Werror -I"$meter_include" -c "$work/meter.cpp" -o "$work/meter.o"
done
gcc -std=c89 -pedantic -I"$meter_include" -o "$work/meter" "$work/meter.c"
"$work/meter"
