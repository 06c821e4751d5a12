# A program loads benchsource.dll by name and calls bench_src_init: an ID out of range,
# no board, and a scan over two simulated boards with different IDs; and it loads
# benchsource-meter.dll by name for the voltmeter's functions: a reading of the simulated
# GPIB meter, and a LAN meter that is not there.
source "$(dirname "$0")/lib.sh"
require_parts source
cd "$(dirname "$BENCHSOURCE_DLL")"  # LoadLibrary finds the DLLs in the current folder
[ "$(dirname "$BENCHSOURCE_METER_DLL")" = "$PWD" ] || fail "benchsource-meter.dll is not beside benchsource.dll"
unset BENCHSOURCE_VIRTUAL_BOARDS

win 60 "$DLL_CLIENT" init 16 init -1 init 0
expect_output "init 16, -1, 0 without a board" \
  $'BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\nbench_src_init(16) = 1\nBNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\nbench_src_init(-1) = 1\nBNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\nbench_src_init(0) = 2\n'
expect_status "dll client" 0

win 60 "$BENCHSIM" --ids 3,7 -- "$DLL_CLIENT" init 7 close init 5
expect_output "scan over boards 3 and 7" \
  $'bench_src_init(7) = 0\nbench_src_close() = 0\nBNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\nbench_src_init(5) = 2\n'
expect_status "benchsim dll client" 0
win 60 "$BENCHSIM" --meter-voltage 1.5 -- "$DLL_CLIENT" meter gpib:// default
expect_output "a reading through bench_meter_*" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\nbench_meter_open = 0\nbench_meter_read = 0 1.500\nTaking DMM off-line\nbench_meter_close = 0\nMeter handle 1 is not open\nbench_meter_close = 6\n'
expect_status "benchsim meter client" 0

win 60 "$DLL_CLIENT" meter tcpip://127.0.0.1:1 scpi
expect_output "a LAN meter that refuses" \
  $'DMM INIT\nUnable to open device\nmeter tcpip://127.0.0.1:1: connection refused\nbench_meter_open = 3\nMeter handle 0 is not open\nMeter handle 0 is not open\nbench_meter_read = 6 0.000\nMeter handle 0 is not open\nbench_meter_close = 6\nMeter handle 0 is not open\nbench_meter_close = 6\n'
expect_status "meter client" 0
[ "$failures" -eq 0 ]
