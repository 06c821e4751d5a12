# benchtool.exe against benchsim.exe's named-pipe boards under Wine: the same console text
# (in CR LF form) and the same USB transfers in the simulator's log as the native tool
# against the native simulator.
source "$(dirname "$0")/lib.sh"
native_build=$(dirname "$NATIVE_BENCHTOOL")
[ -x "$NATIVE_BENCHTOOL" ] && [ -x "$native_build/sim/benchsim" ] || { echo "skipped: no native build"; exit 77; }
require_parts source
cd "$work"
head -c 8192 /dev/urandom >down.bin  # the download ends with a zero-length piece

# same NAME SIM_OPTIONS TOOL_ARGS [INPUT]: both runs, given the same standard input, print
# the same, move the same transfers and leave the same host files (the firmware's
# console log).
same() {
  local status_native=0 input=${4:-/dev/null}
  rm -f benchsource_console.log
  "$native_build/sim/benchsim" --log native.log $2 -- "$NATIVE_BENCHTOOL" $3 <"$input" >native.out ||
    status_native=$?
  [ ! -f benchsource_console.log ] || mv benchsource_console.log native.console
  win_input=$input win 120 "$BENCHSIM" --log windows.log $2 -- "$BENCHTOOL" $3
  expect_file "$1" native.out
  expect_status "$1" "$status_native"
  if diff <(tr -d '\r' <windows.log) native.log >/dev/null; then echo "ok: $1 transfers"; else
    fail "$1: transfers differ"; diff <(tr -d '\r' <windows.log) native.log | head -10; fi
  if [ -f native.console ]; then
    # The firmware opens it in a text mode: on Windows its lines end with CR LF.
    if cmp -s <(crlf <native.console) benchsource_console.log; then echo "ok: $1 console log"; else
      fail "$1: console log differs"; od -c benchsource_console.log | head -5; fi
    rm -f native.console benchsource_console.log
  elif [ -f benchsource_console.log ]; then
    fail "$1: only the Windows run wrote a console log"
    rm -f benchsource_console.log
  fi
}

same "-v" "" "-v"
same "-v on the second of two boards" "--ids 3,7" "-v1"
same "-s then -d" "" "-s 0x2000 16 0xA5 -d 0x1FF8 24"
same "-f then -d" "" "-f down.bin 0x1000 -d 0x2FF8 16"
same "-v on a board that went silent" "--fault stop-after=2" "-v -v"
printf 'hello there\n' >line.txt
same "-u with a line typed" "" "-u" line.txt
same "-u with no input" "" "-u"
same "-u on a board unplugged mid-service" "--fault unplug-after=4" "-u" line.txt
# A diagnostics session: the meter (through the simulator's GPIB library), the firmware
# report, an output voltage read back by the meter, and quit.
printf '17\n1\n19,0,2.5\n17\n99\n' >session.txt
same "-b 0 diagnostics session" "" "-b 0" session.txt

# The loopback's bytes are random and its screen shows rates: check the run and the
# transfers' sizes instead.
win 120 "$BENCHSIM" --log loop.log -- "$BENCHTOOL" -c 512 3
expect_status "-c 512 3" 0
grep -q "Data error count:  0" <(tr -d '\r' <"$work/out") && echo "ok: -c no data errors" || fail "-c: data errors"
outs=$(tr -d '\r' <loop.log | grep -c '^B0 OUT 512 ' || true)
ins=$(tr -d '\r' <loop.log | grep -c '^B0 IN 512 ' || true)
[ "$outs" = 4 ] && [ "$ins" = 4 ] && echo "ok: -c 4 packets each way" || fail "-c: $outs out, $ins in"
[ "$failures" -eq 0 ]
