#!/usr/bin/env bash
# Builds with warnings as errors and runs every test; then the same suite under
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCHSOURCE_WERROR=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBENCHSOURCE_WERROR=ON \
        -DBENCHSOURCE_SANITIZE=ON -DBENCHSOURCE_BENCH=OFF >/dev/null
  cmake --build build-asan
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
# The 32-bit Windows target under Wine (installs mingw-w64 and Wine; a few minutes).
if [ "${BENCHSOURCE_WINDOWS_STAGE:-0}" = 1 ]; then
  scripts/windows-test.sh
fi
# The Debian packages: built, checked with lintian, installed into this machine, used
# from the installed paths and removed (needs root, as in CI).
if [ "${BENCHSOURCE_PACKAGE_STAGE:-0}" = 1 ]; then
  timeout -k 10 1200 scripts/package-check.sh
fi
