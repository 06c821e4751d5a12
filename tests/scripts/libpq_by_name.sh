#!/usr/bin/env bash
# The programs load libpq by name, only for a PostgreSQL store: none of them needs it
# at start-up, and the tools package depends on libpq5 for it instead.
set -euo pipefail
status=0
for program in "$BENCHTOOL" "$BUILD_DIR/benchrun" "$BUILD_DIR/benchresults/benchresults"; do
  if readelf -d "$program" | grep -q 'NEEDED.*\[libpq\.'; then
    echo "$program needs libpq at start-up"
    status=1
  fi
done
if ! grep -q '^set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libpq5")$' "$BUILD_DIR/CPackConfig.cmake"; then
  echo "the tools package does not depend on libpq5"
  status=1
fi
exit $status
