#!/usr/bin/env bash
# Builds the Debian packages (libbenchsource1, libbenchsource-dev, benchsource-tools)
# into build-deb/packages/ with Debian's hardening flags, and checks them with lintian,
# which must report no errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-deb}
export CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
export LDFLAGS=$(dpkg-buildflags --get LDFLAGS) CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DBENCHSOURCE_TESTS=OFF -DBENCHSOURCE_BENCH=OFF >/dev/null
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
rm -rf "$build/packages/_CPack_Packages"
ls "$build"/packages/*.deb
# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$build"/packages/*.deb
