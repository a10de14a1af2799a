#!/usr/bin/env bash
# Checks the exports of the three shared libraries. For each, three lists of
# names must agree: its list file (the source of truth), the prototypes of its
# header marked with its API macro, and the dynamic symbols the built library
# defines (nm -D --defined-only), every one carrying the library's version node:
#   libkocmp.so  include/kocmp.exports    include/kocmp.h  KOCMP_API  KOCMP_1.0
#   libvel.so    host/vel/vel.exports     include/vel.h    VEL_API    VEL_1.0
#   libpylon.so  host/pylon/pylon.exports include/pylon.h  PYLON_API  PYLON_1.0
# The host libraries also export each name X once more as a reserved entry
# point (_Vel_X, _Pylon_X) that the libraries above them call, so that a
# program's own function of the same name is never called by them; those are
# checked as a second copy of the list, and libkocmp.so and libpylon.so must
# not call a host export by its plain name.
# Argument: the built libkocmp.so, or the folder of the three (default build/lib).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arg=${1:-$root/build/lib}
if [ -d "$arg" ]; then libdir=$arg; else libdir=$(dirname "$arg"); fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# Lines of $2 not in $3 (both sorted), reported under label $1.
report() {
  local miss
  miss=$(comm -23 "$2" "$3")
  if [ -n "$miss" ]; then
    echo "exports: $1:"; echo "$miss" | sed 's/^/    /'; status=1
  fi
}

# The names of a list file.
list_names() { grep -v '^\s*#' "$1" | sed 's/\s//g' | grep -v '^$' | sort -u; }

# Prototype names: the identifier before the first '(' (or '[' for data) of
# every declaration marked with the API macro $2 in header $1.
header_names() {
  python3 - "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
api = re.escape(sys.argv[2])
text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
text = re.sub(r'//[^\n]*', '', text)
text = re.sub(r'^\s*#.*$', '', text, flags=re.M)
names = set()
for m in re.finditer(r'\b' + api + r'\b\s+extern\b[^;]*?\b([A-Za-z_]\w*)\s*(\[[^;]*\])?\s*;', text):
    names.add(m.group(1))
for m in re.finditer(r'\b' + api + r'\b(?!\s+extern\b)([^;{]*?)\b([A-Za-z_]\w*)\s*\(', text):
    names.add(m.group(2))
print('\n'.join(sorted(names)))
PY
}

# check LIB LISTFILE HEADER API NODE [PREFIX]
check() {
  local lib=$libdir/$1 name=$1 node=$5 prefix=${6:-}
  if [ ! -f "$lib" ]; then echo "exports: $lib not found"; status=1; return; fi
  list_names "$2" > "$tmp/$name.list"
  header_names "$3" "$4" | sort -u > "$tmp/$name.hdr"
  # "address type name@@version"; the node's own symbol is of type A.
  nm -D --defined-only "$lib" | awk -v node="$node" '
    $2 == "A" && $3 == node { next }
    { n = $NF; v = ""; i = index(n, "@"); if (i) { v = substr(n, i); n = substr(n, 1, i - 1) }
      print n > "/dev/stdout"; if (v != "@@" node) print n " " (v == "" ? "(none)" : v) > "/dev/stderr" }' \
    > "$tmp/$name.nm.all" 2> "$tmp/$name.badversion"
  if [ -n "$prefix" ]; then
    grep -v "^$prefix" "$tmp/$name.nm.all" | sort -u > "$tmp/$name.nm"
    { grep "^$prefix" "$tmp/$name.nm.all" || true; } | sed "s/^$prefix//" | sort -u > "$tmp/$name.entries"
  else
    sort -u "$tmp/$name.nm.all" > "$tmp/$name.nm"
  fi
  report "$name: listed but not exported" "$tmp/$name.list" "$tmp/$name.nm"
  report "$name: exported but not listed" "$tmp/$name.nm" "$tmp/$name.list"
  report "$name: listed but not declared with $4 in ${3#$root/}" "$tmp/$name.list" "$tmp/$name.hdr"
  report "$name: declared with $4 in ${3#$root/} but not listed" "$tmp/$name.hdr" "$tmp/$name.list"
  if [ -n "$prefix" ]; then
    report "$name: listed but without the reserved entry point $prefix<name>" "$tmp/$name.list" "$tmp/$name.entries"
    report "$name: reserved entry point $prefix<name> of a name not listed" "$tmp/$name.entries" "$tmp/$name.list"
  fi
  if [ -s "$tmp/$name.badversion" ]; then
    echo "exports: $name: not of version $node:"; sed 's/^/    /' "$tmp/$name.badversion"; status=1
  fi
  local n
  n=$(wc -l < "$tmp/$name.list")
  [ -z "$prefix" ] || n="$n (+ $n $prefix)"
  echo "exports: $name: $n names, version $node"
}

check libkocmp.so "$root/include/kocmp.exports" "$root/include/kocmp.h" KOCMP_API KOCMP_1.0
check libvel.so "$root/host/vel/vel.exports" "$root/include/vel.h" VEL_API VEL_1.0 _Vel_
check libpylon.so "$root/host/pylon/pylon.exports" "$root/include/pylon.h" PYLON_API PYLON_1.0 _Pylon_

# The libraries above the host reach it only through the reserved entry points.
cat "$tmp/libvel.so.list" "$tmp/libpylon.so.list" | sort -u > "$tmp/host.list"
for lib in libkocmp.so libpylon.so; do
  [ -f "$libdir/$lib" ] || continue
  nm -D --undefined-only "$libdir/$lib" | awk '{ n = $NF; sub(/@.*/, "", n); print n }' | sort -u > "$tmp/$lib.undef"
  comm -12 "$tmp/host.list" "$tmp/$lib.undef" > "$tmp/$lib.plain"
  if [ -s "$tmp/$lib.plain" ]; then
    echo "exports: $lib calls host exports by their plain names (a program's own function would be called):"
    sed 's/^/    /' "$tmp/$lib.plain"; status=1
  fi
done

[ $status -eq 0 ] && echo "exports: lists, headers and libraries agree"
exit $status
