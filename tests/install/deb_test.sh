#!/bin/sh
# deb_test.sh BUILD_DIR SOURCE_DIR CMAKE CPACK CC
# cpack -G DEB makes libkocmp1, libkocmp-dev and kocmp-tools; unpacked into a
# scratch root (dpkg-deb -x, as dpkg would install them there), the
# game-loop example of libkocmp-dev builds against them and runs with the
# kocmp of kocmp-tools.
set -eu
build=$1 src=$2 cmake=$3 cpack=$4 cc=$5
work=$(mktemp -d "${TMPDIR:-/tmp}"/kocmp-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
root=$work/root
for p in libkocmp1 libkocmp-dev kocmp-tools; do
  deb=$(ls "$work/out/${p}_"*.deb 2>/dev/null | head -n 1)
  test -n "$deb" || { echo "no $p package among: $(ls "$work/out")"; exit 1; }
  test "$(dpkg-deb -f "$deb" Package)" = "$p" || { echo "$deb is not $p"; exit 1; }
  dpkg-deb -x "$deb" "$root"
done
dpkg-deb -f "$work/out/"kocmp-tools_*.deb Depends | grep -q 'libkocmp1 (=' || { echo "kocmp-tools does not depend on libkocmp1"; exit 1; }
dpkg-deb -f "$work/out/"libkocmp-dev_*.deb Depends | grep -q 'libkocmp1 (=' || { echo "libkocmp-dev does not depend on libkocmp1"; exit 1; }
# Each file in one package only.
for d in "$work/out/"*.deb; do dpkg-deb -c "$d" | awk '$1 ~ /^l/ {print $(NF-2)} $1 ~ /^-/ {print $NF}'; done | sort | uniq -d > "$work/dups"
test ! -s "$work/dups" || { echo "files in two packages:"; cat "$work/dups"; exit 1; }
for f in usr/bin/kocmp usr/share/man/man1/kocmp.1 usr/include/kocmp.h usr/include/kocmp.hpp; do
  test -e "$root/$f" || { echo "missing /$f"; exit 1; }
done
ls "$root"/usr/lib*/libkocmp.so.1 "$root"/usr/lib*/libvel.so.1 "$root"/usr/lib*/libpylon.so.1 >/dev/null

example=$(find "$root" -path '*/examples/game-loop/main.c' | head -n 1)
test -n "$example" || { echo "libkocmp-dev has no game-loop example"; exit 1; }
cp -r "$(dirname "$example")" "$work/game-loop"
"$cmake" -S "$work/game-loop" -B "$work/game-loop/build" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
"$cmake" --build "$work/game-loop/build" >/dev/null
env -u LD_LIBRARY_PATH "$root/usr/bin/kocmp" --version >/dev/null
sh "$src/../examples/run_game_loop.sh" "$root/usr/bin/kocmp" "$work/game-loop/build/game-loop"
echo "deb ok"
