# The voltmeter's GPIB-32.DLL loading under Wine: no library at all (the Windows error
# code lands in ibcntl), and a library with __stdcall entry points that answers.
source "$(dirname "$0")/lib.sh"
require_parts dmm
cd "$work"
cp "$DMM_CLIENT" .
win 60 ./win_dmm_client.exe
expect_output "no GPIB-32.DLL" \
  $'DMM INIT\nUnable to open device\nibsta = 0x8000 iberr = 0\ndmm_init = 1, ibsta 0x8000, iberr 0, ibcntl 126\n'

cp "$FAKE_GPIB" GPIB-32.DLL  # found in the program's folder
win 60 ./win_dmm_client.exe
expect_output "a GPIB-32.DLL that answers" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <FAKE METER,1>\ndmm_init = 0, ibsta 0x100, iberr 0, ibcntl 10\n'
[ "$failures" -eq 0 ]
