# benchtool.exe under Wine writes a BENCHSOURCE_TRACE capture that tshark on Linux decodes
# as it decodes the native tool's capture of the same session: the same events, statuses,
# lengths and decoded summaries, in the same order. And the Windows capture replays on
# Linux: the native tool against benchsim --replay of it prints what it printed against
# the simulator.
source "$(dirname "$0")/lib.sh"
native_build=$(dirname "$NATIVE_BENCHTOOL")
[ -x "$NATIVE_BENCHTOOL" ] && [ -x "$native_build/sim/benchsim" ] || { echo "skipped: no native build"; exit 77; }
command -v tshark >/dev/null || { echo "skipped: no tshark"; exit 77; }
cd "$work"
head -c 5000 /dev/urandom >down.bin

decode() {
  tshark -X lua_script:"$SOURCE_DIR/share/wireshark/benchsource.lua" -r "$1" -T fields -e frame.interface_name \
    -e usb.urb_type -e usb.endpoint_address -e usb.urb_status -e usb.urb_len -e _ws.col.Info 2>/dev/null
}

# same_trace NAME TOOL_ARGS [INPUT]
same_trace() {
  local input=${3:-/dev/null}
  rm -f native.pcapng windows.pcapng
  BENCHSOURCE_TRACE=native.pcapng "$native_build/sim/benchsim" -- "$NATIVE_BENCHTOOL" $2 <"$input" >native.out || true
  BENCHSOURCE_TRACE=windows.pcapng win_input=$input win 120 "$BENCHSIM" -- "$BENCHTOOL" $2
  decode native.pcapng >native.decoded
  decode windows.pcapng >windows.decoded
  if [ -s native.decoded ] && cmp -s native.decoded windows.decoded; then echo "ok: $1 trace"; else
    fail "$1: traces decode differently"; diff native.decoded windows.decoded | head -10; fi
  if "$native_build/sim/benchsim" --replay windows.pcapng --replay-pace fast -- "$NATIVE_BENCHTOOL" $2 <"$input" \
       >replayed.out 2>replayed.err && cmp -s native.out replayed.out; then echo "ok: $1 replayed on Linux"; else
    fail "$1: the Windows capture does not replay"; head -5 replayed.err; diff native.out replayed.out | head -10; fi
}

printf '17\n26,0\n99\n' >session.in
same_trace "diagnostics with a calibration" "-b 0" session.in
same_trace "-f then -d" "-f down.bin 0x1000 -d 0x1000 32"
[ "$failures" -eq 0 ]
