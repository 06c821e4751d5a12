# benchtool.exe and benchsource.dll reaching benchsim.exe's boards through the driver's
# path - the SetupAPI listing of the interface class, CreateFileA of each device path plus
# the pipe's name, overlapped transfers - with the boards registered as devices by
# with_registered_boards.exe: every run prints the same, ends the same and moves the
# same transfers as the same run through the named-pipe virtual boards.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/private_prefix.sh"
require_parts source
cd "$work"
head -c 8192 /dev/urandom >down.bin

# run LOG SIM_OPTIONS INPUT COMMAND...: out and status as $work/LOG.out, LOG.status;
# the console log the firmware wrote as LOG.console.
run() {
  local log=$1 options=$2
  rm -f benchsource_console.log
  win_input=$3 win 120 "$BENCHSIM" --log "$log.log" $options -- "${@:4}"
  cp "$work/out" "$log.out"
  echo "$status" >"$log.status"
  [ ! -f benchsource_console.log ] || mv benchsource_console.log "$log.console"
}

# same NAME SIM_OPTIONS INPUT COMMAND...: the run through the registered devices (the
# virtual-boards variable removed, so only SetupAPI lists them) and the run through the
# virtual boards agree in everything they show.
same() {
  local name=$1 options=$2 input=$3
  shift 3
  rm -f virtual.* driver.*
  run virtual "$options" "$input" "$@"
  run driver "$options" "$input" "$REGISTERED_BOARDS" -- "$@"
  for part in out status log console; do
    if [ ! -f virtual.$part ] && [ ! -f driver.$part ]; then continue; fi
    if cmp -s virtual.$part driver.$part; then echo "ok: $name $part"; else
      fail "$name: $part differs"; diff virtual.$part driver.$part | head -10; cat "$work/err" >&2; fi
  done
}

printf 'hello there\n' >line.txt
printf '17\n1\n19,0,2.5\n17\n99\n' >session.txt
same "-a" "" /dev/null "$BENCHTOOL" -a
same "-a on two boards" "--ids 3,7" /dev/null "$BENCHTOOL" -a
grep -q "Detected 2 " <(tr -d '\r' <driver.out) && echo "ok: SetupAPI lists both boards" ||
  fail "SetupAPI did not list both boards"
same "-v" "" /dev/null "$BENCHTOOL" -v
same "-v on the second of two boards" "--ids 3,7" /dev/null "$BENCHTOOL" -v1
same "-s then -d" "" /dev/null "$BENCHTOOL" -s 0x2000 16 0xA5 -d 0x1FF8 24
same "-f then -d" "" /dev/null "$BENCHTOOL" -f down.bin 0x1000 -d 0x2FF8 16
same "-v on a board that went silent" "--fault stop-after=2" /dev/null "$BENCHTOOL" -v -v
same "-u with a line typed" "" line.txt "$BENCHTOOL" -u
same "-u with no input" "" /dev/null "$BENCHTOOL" -u
same "-u on a board unplugged mid-service" "--fault unplug-after=4" line.txt "$BENCHTOOL" -u
same "-b 0 diagnostics session" "" session.txt "$BENCHTOOL" -b 0
# The client beside the DLL, where LoadLibrary finds it.
cp "$BENCHSOURCE_DLL" "$DLL_CLIENT" "$work/"
same "bench_src_init over two boards" "--ids 3,7" /dev/null "$work/$(basename "$DLL_CLIENT")" init 7 close init 3 \
  close init 5

# The loopback's bytes are random and its screen shows rates: the same sizes each way.
for mode in virtual driver; do
  command=("$BENCHTOOL" -c 512 3)
  [ $mode = virtual ] || command=("$REGISTERED_BOARDS" -- "${command[@]}")
  win 120 "$BENCHSIM" --log loop.log -- "${command[@]}"
  expect_status "-c 512 3 ($mode)" 0
  grep -q "Data error count:  0" <(tr -d '\r' <"$work/out") && echo "ok: -c no data errors ($mode)" ||
    fail "-c: data errors ($mode)"
  tr -d '\r' <loop.log | cut -d' ' -f1-3 >"loop.$mode"
done
cmp -s loop.virtual loop.driver && echo "ok: -c transfers" || fail "-c: transfers differ"
[ "$failures" -eq 0 ]
