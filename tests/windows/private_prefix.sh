# Gives a test script a Wine prefix of its own (sourced after lib.sh): a copy of the
# shared one with a Wine server of its own, so that the devices the test registers are
# seen by no test running beside it. The server is stopped and the copy removed at exit.
shared_prefix=${WINEPREFIX:-$HOME/.wine}
export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX"
if [ -d "$shared_prefix" ]; then
  # The tests beside this one make and remove temporary files in it meanwhile: those
  # that go before they are copied are not needed, and those copied are dropped.
  cp -a "$shared_prefix/." "$WINEPREFIX" 2>/dev/null || true
  rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/*
fi
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# One server for the test's Wine calls, which also ends on its own shortly after the last
# of them should the test be killed before its exit trap runs.
timeout 30 wineserver -p5 >/dev/null 2>&1 || true
# Start Wine's helper services now, so that no run waits for them to let go of its output.
timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
