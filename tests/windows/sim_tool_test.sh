# benchtool.exe against benchsim.exe's named-pipe boards under Wine: the same console text
# (in CR LF form) and the same USB transfers in the simulator's log as the native tool
# against the native simulator.
source "$(dirname "$0")/lib.sh"
native_build=$(dirname "$NATIVE_BENCHTOOL")
[ -x "$NATIVE_BENCHTOOL" ] && [ -x "$native_build/sim/benchsim" ] || { echo "skipped: no native build"; exit 77; }
require_parts source
cd "$work"
head -c 8192 /dev/urandom >down.bin  # the download ends with a zero-length piece

# same NAME SIM_OPTIONS TOOL_ARGS: both runs print the same and move the same transfers.
same() {
  local status_native=0
  "$native_build/sim/benchsim" --log native.log $2 -- "$NATIVE_BENCHTOOL" $3 </dev/null >native.out ||
    status_native=$?
  win 120 "$BENCHSIM" --log windows.log $2 -- "$BENCHTOOL" $3
  expect_file "$1" native.out
  expect_status "$1" "$status_native"
  if diff <(tr -d '\r' <windows.log) native.log >/dev/null; then echo "ok: $1 transfers"; else
    fail "$1: transfers differ"; diff <(tr -d '\r' <windows.log) native.log | head -10; fi
}

same "-v" "" "-v"
same "-v on the second of two boards" "--ids 3,7" "-v1"
same "-s then -d" "" "-s 0x2000 16 0xA5 -d 0x1FF8 24"
same "-f then -d" "" "-f down.bin 0x1000 -d 0x2FF8 16"
same "-v on a board that went silent" "--fault stop-after=2" "-v -v"

# The loopback's bytes are random and its screen shows rates: check the run and the
# transfers' sizes instead.
win 120 "$BENCHSIM" --log loop.log -- "$BENCHTOOL" -c 512 3
expect_status "-c 512 3" 0
grep -q "Data error count:  0" <(tr -d '\r' <"$work/out") && echo "ok: -c no data errors" || fail "-c: data errors"
outs=$(tr -d '\r' <loop.log | grep -c '^B0 OUT 512 ' || true)
ins=$(tr -d '\r' <loop.log | grep -c '^B0 IN 512 ' || true)
[ "$outs" = 4 ] && [ "$ins" = 4 ] && echo "ok: -c 4 packets each way" || fail "-c: $outs out, $ins in"
[ "$failures" -eq 0 ]
