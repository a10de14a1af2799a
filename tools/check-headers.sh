#!/usr/bin/env bash
# Compiles the public headers as the library's users include them (-I, not
# -isystem, so that no warning is hidden): each header alone, and all three
# together with the records' layout checks (tests/header/layout.c), with gcc
# and clang, as C99, C11, C++17 and C++20, under -Wall -Wextra -pedantic -Werror.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for unit in kocmp vel pylon; do
  printf '#include "%s.h"\nint main(void) { return 0; }\n' "$unit" > "$tmp/$unit.c"
done
cp "$root/tests/header/layout.c" "$tmp/together.c"
status=0 count=0
for pair in gcc:g++ clang:clang++; do
  cc=${pair%%:*} cxx=${pair##*:}
  for tool in "$cc" "$cxx"; do
    command -v "$tool" >/dev/null || { echo "headers: $tool not found"; exit 1; }
  done
  for std in c99 c11 c++17 c++20; do
    case $std in c++*) compiler=$cxx lang=c++ ;; *) compiler=$cc lang=c ;; esac
    for unit in kocmp vel pylon together; do
      count=$((count + 1))
      if ! out=$("$compiler" -x "$lang" -std="$std" -Wall -Wextra -pedantic -Werror -I"$root/include" \
                 -fsyntax-only "$tmp/$unit.c" 2>&1); then
        echo "headers: $compiler -std=$std, $unit:"; echo "$out" | sed 's/^/    /'; status=1
      fi
    done
  done
done
# kocmp.h is read as a manual: its lines stay under 120 columns.
if long=$(awk 'length > 119 { print FILENAME ":" FNR ": " length " columns" }' "$root/include/kocmp.h") && [ -n "$long" ]; then
  echo "headers: lines of 120 columns or more:"; echo "$long" | sed 's/^/    /'; status=1
fi
[ $status -eq 0 ] && echo "headers: $count compilations clean (gcc and clang; C99, C11, C++17, C++20; alone and together)"
exit $status
