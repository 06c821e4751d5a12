# benchtool.exe under Wine with no board: the same text as the native tool (in CR LF
# form), the no-board lines, and the exit statuses.
source "$(dirname "$0")/lib.sh"
[ -x "$NATIVE_BENCHTOOL" ] || { echo "skipped: no native benchtool to compare with"; exit 77; }
mkdir "$work/noboards"
native() { BENCHSOURCE_VIRTUAL_BOARDS="$work/noboards" NO_COLOR=1 "$NATIVE_BENCHTOOL" "$@" </dev/null || true; }
native -a | grep -q Detected || { echo "skipped: benchtool has not landed"; exit 77; }
unset BENCHSOURCE_VIRTUAL_BOARDS  # the SetupAPI enumeration: Wine has no such boards

for args in "" "-h" "-x"; do
  native $args >"$work/native"
  win 60 "$BENCHTOOL" $args
  expect_file "benchtool $args" "$work/native"
done

win 60 "$BENCHTOOL" -a
expect_output "benchtool -a" $'\n\nDetected 0 Blackfin USB-LAN EZ-EXTENDER devices\n\n'
expect_status "benchtool -a" 0

win 60 "$BENCHTOOL" -v
expect_output "benchtool -v" $'\n\nNo Blackfin USB-LAN EZ-EXTENDER devices were found\n'
expect_status "benchtool -v" 10
[ "$failures" -eq 0 ]
