#!/bin/sh
# static_test.sh BUILD_DIR SOURCE_DIR CMAKE CC
# With KOCMP_STATIC: a C program linked through kocmp-static.pc and the
# game-loop example through the CMake package's kocmp::kocmp_static carry the
# libraries inside them (no libkocmp, libvel or libpylon needed at run time);
# the example then runs its frames.
set -eu
build=$1 src=$2 cmake=$3 cc=$4
work=$(mktemp -d "${TMPDIR:-/tmp}"/kocmp-static-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name kocmp-static.pc | head -n 1)
test -n "$pc" || { echo "missing kocmp-static.pc"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for l in libkocmp.a libvel.a libpylon.a; do test -f "$libdir/$l" || { echo "missing $l"; exit 1; }; done
no_shared() {
  if readelf -d "$1" | grep -E 'NEEDED.*lib(kocmp|vel|pylon)\.so'; then echo "$1 needs the shared libraries"; exit 1; fi
}

PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags kocmp-static) -o "$work/consumer" "$src/consumer.c" \
  $(pkg-config --static --libs kocmp-static)
no_shared "$work/consumer"
"$work/consumer"

example=$(find "$prefix" -path '*/examples/game-loop/main.c' | head -n 1)
mkdir "$work/game-loop"
cp "$example" "$work/game-loop/"
cat > "$work/game-loop/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(game_loop_static LANGUAGES C)
find_package(kocmp 1 REQUIRED)
find_package(SDL2 REQUIRED)
add_executable(game-loop main.c)
target_link_libraries(game-loop PRIVATE kocmp::kocmp_static SDL2::SDL2 m)
CM
"$cmake" -S "$work/game-loop" -B "$work/game-loop/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
"$cmake" --build "$work/game-loop/build" >/dev/null
no_shared "$work/game-loop/build/game-loop"
sh "$src/../examples/run_game_loop.sh" "$build/bin/kocmp" "$work/game-loop/build/game-loop"
echo "static ok"
