#!/usr/bin/env bash
# Real clients against the simulator: a C program that dlopens the library and a
# Python ctypes script; their whole output is compared.
set -euo pipefail
# Under the sanitizer build, clients that are not sanitized preload the runtimes.
client=(env)
[ -n "${CLIENT_PRELOAD:-}" ] && client=(env LD_PRELOAD="$CLIENT_PRELOAD" ASAN_OPTIONS=detect_leaks=0)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -std=c11 -Wall -Wextra -Werror -I"$SOURCE_DIR/source" -o "$work/dlopen_client" \
   "$SOURCE_DIR/tests/clients/dlopen_client.c" -ldl
"$BENCHSIM" -- "${client[@]}" "$work/dlopen_client" "$BENCHSOURCE_LIB" >"$work/c.out"
cat >"$work/c.expected" <<'TEXT'
BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15
init(16) = 1
init(0) = 0
configure(9) = 0
configure(10) = 5
offset(1.0) = 0
BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE - Output + offset voltage over range
output(0, 10.0) = 8
output(3, 10.0) = 0
step(-2, 2, 5, 3, true) = 0
BNCH_SRC_ERR_INVALID_CAL_RQST - Bad arg or ext cal not available
calibration(EXT) = 12
close() = 0
BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing
close() = 4
TEXT
diff -u "$work/c.expected" "$work/c.out"

"$BENCHSIM" -- "${client[@]}" python3 "$SOURCE_DIR/tests/clients/ctypes_client.py" "$BENCHSOURCE_LIB" >"$work/py.out"
cat >"$work/py.expected" <<'TEXT'
BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15
init(-1) = 1
init(0) = 0
BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range
output(7, 0.0) = 11
BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE - Output voltage over range
output(0, nan) = 6
output(4, -10.5) = 0
BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE - Offset voltage over range
offset(11.0) = 7
BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE - Vstep stop voltage over range
step(-2, 22, 5, 3, True) = 10
DMM INIT
DMM opens as device 1
DMM ID: <BENCHSIM-DMM>
calibration(INT) = 0
user_gp_bits(0, 7) = None
close() = 0
TEXT
diff -u "$work/py.expected" "$work/py.out"
