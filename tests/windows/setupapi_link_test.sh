# The link conformance cases through the SetupAPI listing and the driver's pipe opens
# (win_setupapi_link_test.exe), in a Wine prefix of their own: the devices they register
# are seen by no test running beside them.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/private_prefix.sh"
cd "$work"
status=0
timeout -k 5 150 "$WINE" "$SETUPAPI_LINK_TEST" </dev/null || status=$?
exit "$status"
