# The voltmeter's GPIB-32.DLL loading under Wine: no library at all (the Windows error
# code lands in ibcntl), the simulator's GPIB-32.DLL (named by the BENCHSOURCE_GPIB_LIBRARY
# benchsim.exe sets) against benchsim.exe's meter, and a stand-in library with __stdcall
# entry points, named by the variable.
source "$(dirname "$0")/lib.sh"
require_parts dmm
cd "$work"
cp "$DMM_CLIENT" .
win 60 ./win_dmm_client.exe
expect_output "no GPIB-32.DLL" \
  $'DMM INIT\nUnable to open device\nibsta = 0x8000 iberr = 0\ndmm_init = 1, ibsta 0x8000, iberr 0, ibcntl 126\n'

init_commands=$'METER W RESET\nMETER W PRESET NORM\nMETER W END ON\nMETER W ID?\nMETER R BENCHSIM-DMM\nMETER W DISP OFF\nMETER W TARM HOLD\n'
win 60 "$BENCHSIM" --log meter.log --meter-voltage 1.5 -- ./win_dmm_client.exe read
reply=$(sed -n 's/^METER R \([-+][0-9.]*E[-+][0-9]*\)\r\?$/\1/p' meter.log)
expect_output "the simulator's GPIB-32.DLL: a reading" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\ndmm_init = 0, ibsta 0x100, iberr 0, ibcntl 10\n'"reading $reply, ibsta 0x2100, ibcntl $((${#reply} + 2))"$'\nTaking DMM off-line\n'
if [ "$(tr -d '\r' <meter.log)" = "${init_commands}METER W DCV 10.000000
METER W NPLC 2
METER W DELAY 0.010000
METER W AZERO ON
METER W TARM SGL
METER R $reply" ]; then echo "ok: the meter's command lines"; else fail "meter log:"; cat meter.log; fi
awk -v r="$reply" 'BEGIN { exit !(r - 1.5 < 1e-4 && 1.5 - r < 1e-4) }' && echo "ok: reads 1.5 V" || fail "reading $reply"

win 60 "$BENCHSIM" --log absent.log --meter-fault absent -- ./win_dmm_client.exe read
expect_output "the simulator's GPIB-32.DLL: no meter on the bus" \
  $'DMM INIT\nDMM opens as device 1\nError : Unable to clear device\nibsta = 0x8100 iberr = 2 (ENOL)\nCleanup: Taking device off-line\ndmm_init = 1, ibsta 0x100, iberr 0, ibcntl 0\n'

mkdir sim-gpib stand-in
cp "$SIM_GPIB_DLL" sim-gpib/GPIB-32.DLL
BENCHSOURCE_GPIB_LIBRARY='sim-gpib\GPIB-32.DLL' win 60 ./win_dmm_client.exe
expect_output "the simulator's GPIB-32.DLL with no simulator running" \
  $'DMM INIT\nUnable to open device\nibsta = 0x8000 iberr = 7\ndmm_init = 1, ibsta 0x8000, iberr 7, ibcntl 0\n'

cp "$FAKE_GPIB" stand-in/GPIB-32.DLL
BENCHSOURCE_GPIB_LIBRARY='stand-in\GPIB-32.DLL' win 60 ./win_dmm_client.exe
expect_output "a GPIB-32.DLL that answers" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <FAKE METER,1>\ndmm_init = 0, ibsta 0x100, iberr 0, ibcntl 10\n'
# The LAN meter through Winsock: a refused connection, then a SCPI reading from the
# native simulator's meter on a loopback TCP port. There is no USBTMC device here.
BENCHSOURCE_METER=tcpip://127.0.0.1:1 win 60 ./win_dmm_client.exe
expect_output "a LAN meter that is not there" \
  $'DMM INIT\nUnable to open device\nmeter tcpip://127.0.0.1:1: connection refused\ndmm_init = 1, ibsta 0x0, iberr 0, ibcntl 0\n'
BENCHSOURCE_METER=usbtmc:///dev/usbtmc0 win 60 ./win_dmm_client.exe
expect_output "a USBTMC meter" \
  $'DMM INIT\nUnable to open device\nmeter usbtmc:///dev/usbtmc0: not supported on this platform\ndmm_init = 1, ibsta 0x0, iberr 0, ibcntl 0\n'
native_benchsim="$(dirname "${NATIVE_BENCHTOOL:-.}")/sim/benchsim"
if [ -x "$native_benchsim" ]; then
  BENCHSOURCE_METER_MODEL=scpi timeout -k 5 60 "$native_benchsim" --log tcp.log --meter-bus tcp --meter-voltage 1.5 \
    -- "$WINE" ./win_dmm_client.exe read <"$win_input" >"$work/out" 2>"$work/err"
  reply=$(sed -n 's/^METER R \([-+][0-9.]*E[-+][0-9]*\)$/\1/p' tcp.log)
  expect_output "a SCPI reading from a LAN meter" \
    $'DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM,DMM,0,1.0>\ndmm_init = 0, ibsta 0x0, iberr 0, ibcntl 0\n'"reading $reply, ibsta 0x0, ibcntl 0"$'\nTaking DMM off-line\n'
  grep -qx "METER W VOLT:DC:RANG 10.000000" tcp.log && echo "ok: the LAN meter's range command" || fail "tcp log"
else
  echo "skipped: the LAN meter's reading (no native simulator)"
fi
[ "$failures" -eq 0 ]
