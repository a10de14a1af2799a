#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC [EXTRA_FLAGS]
set -eu
build=$1 src=$2 cmake=$3 cc=$4 flags=${5:-}
work=$(mktemp -d /tmp/kocmp-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/kocmp.h include/vel.h include/pylon.h; do
  test -f "$prefix/$f" || { echo "missing $f"; exit 1; }
done
pc=$(find "$prefix" -name kocmp.pc | head -n 1)
test -n "$pc" || { echo "missing kocmp.pc"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for l in libkocmp.so libvel.so libpylon.so; do
  test -e "$libdir/$l" || { echo "missing $l"; exit 1; }
done

# pkg-config
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $flags $(pkg-config --cflags kocmp) -o "$work/consumer-pc" \
  "$src/consumer.c" $(pkg-config --libs kocmp) -Wl,-rpath,"$libdir"
"$work/consumer-pc"

# find_package
mkdir -p "$work/proj"
cp "$src/consumer.c" "$work/proj/"
cp "$src/consumer.cmake" "$work/proj/CMakeLists.txt"
"$cmake" -S "$work/proj" -B "$work/proj/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/proj/build" >/dev/null
"$work/proj/build/consumer"
