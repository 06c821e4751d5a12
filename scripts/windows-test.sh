#!/usr/bin/env bash
# Builds the 32-bit Windows target with mingw-w64 and runs its tests under Wine.
# Installs the cross compiler and Wine when they are missing. Every Wine call is bounded
# by a time-out, and the Wine server is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${WINDOWS_BUILD_DIR:-$root/build-win32}
jobs=$(nproc)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
if ! installed g++-mingw-w64-i686-posix || ! installed wine || ! installed wine32:i386; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  "${apt[@]}" update -qq
  installed g++-mingw-w64-i686-posix || "${apt[@]}" install -y -qq g++-mingw-w64-i686-posix
  "${apt[@]}" install -y -qq --no-install-recommends wine wine32:i386
fi

# The Windows programs must print and transfer what the native ones do: build those natively.
native=${NATIVE_BUILD_DIR:-$root/build}
if [ ! -f "$native/build.ninja" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCHSOURCE_WERROR=ON >/dev/null
fi
cmake --build "$native" --target benchtool benchsim benchsim-gpib benchresults >/dev/null

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCHSOURCE_WERROR=ON \
      -DBENCHSOURCE_NATIVE_BENCHTOOL="$native/benchtool" >/dev/null
cmake --build "$build"

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
# Keep one server up between the tests' Wine calls (it goes on in the background; it
# refuses, harmlessly, when one already serves this prefix).
timeout 30 wineserver -p >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1
fi
# Start Wine's helper services once, so that no test waits for them to let go of its output.
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 180
