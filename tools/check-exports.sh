#!/usr/bin/env bash
# Compares three lists of the library's exports: include/kocmp.exports, the
# KOCMP_API prototypes of include/kocmp.h, and the dynamic symbols of the built
# libkocmp.so (C names only). Any name missing from one of them fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${1:-$root/build/lib/libkocmp.so}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
grep -v '^\s*#' "$root/include/kocmp.exports" | sed 's/\s//g' | grep -v '^$' | sort -u > "$tmp/list"
nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v '^_Z' | grep -v '^_' | sort -u > "$tmp/nm"
# Prototype names: the identifier before the first '(' of every KOCMP_API declaration.
python3 - "$root/include/kocmp.h" > "$tmp/hdr" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
text = re.sub(r'^\s*#.*$', '', text, flags=re.M)
names = set()
for m in re.finditer(r'\bKOCMP_API\b([^;{]*?)\b([A-Za-z_]\w*)\s*\(', text):
    names.add(m.group(2))
for m in re.finditer(r'\bKOCMP_API\s+extern\b[^;]*?\b([A-Za-z_]\w*)\s*(\[[^;]*\])?\s*;', text):
    names.add(m.group(1))
print('\n'.join(sorted(names)))
PY
status=0
report() { # $1 label, $2 file a, $3 file b
  local miss
  miss=$(comm -23 "$2" "$3")
  if [ -n "$miss" ]; then
    echo "exports: $1:"; echo "$miss" | sed 's/^/    /'; status=1
  fi
}
report "listed but not exported by the library" "$tmp/list" "$tmp/nm"
report "exported by the library but not listed" "$tmp/nm" "$tmp/list"
report "listed but not declared in kocmp.h" "$tmp/list" "$tmp/hdr"
report "declared in kocmp.h but not listed" "$tmp/hdr" "$tmp/list"
[ $status -eq 0 ] && echo "exports: $(wc -l < "$tmp/list") names agree (list, header, library)"
exit $status
