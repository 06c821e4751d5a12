#!/usr/bin/env bash
# The README renders whole: every "## " heading comes out as a heading, not inside a code
# block that a fence left open.
set -euo pipefail
readme="$SOURCE_DIR/README.md"
headings=$(grep -c '^## ' "$readme")
rendered=$(cmark-gfm -e table "$readme" | grep -c '^<h2>')
if [ "$headings" != "$rendered" ]; then
  echo "README.md: $headings '## ' headings, $rendered rendered as <h2> (an unclosed code fence?)"
  exit 1
fi
echo "ok: README.md renders its $headings sections"
