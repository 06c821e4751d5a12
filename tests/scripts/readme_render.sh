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
# The contents at the top link every section, and each link leads to one.
python3 - "$readme" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
text_outside_code = re.sub(r"(?ms)^```.*?^```", "", text)
headings = [h for h in re.findall(r"(?m)^## (.+)$", text_outside_code) if h != "Contents"]
anchors = {re.sub(r"[^\w\- ]", "", h.lower()).replace(" ", "-"): h for h in headings}
contents = text_outside_code.split("## Contents", 1)[1].split("\n## ", 1)[0]
links = re.findall(r"\]\(#([^)]+)\)", contents)
unknown = [a for a in links if a not in anchors]
unlisted = [h for a, h in anchors.items() if a not in links]
if unknown or unlisted:
    print(f"README.md contents: links to no section {unknown}, sections not listed {unlisted}")
    sys.exit(1)
print(f"ok: the contents list all {len(headings)} sections")
PY
