#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC [EXTRA_FLAGS]
set -eu
build=$1 src=$2 cmake=$3 cc=$4 flags=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}"/kocmp-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/kocmp.h include/kocmp.hpp include/vel.h include/pylon.h; do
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
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror $flags $(pkg-config --cflags kocmp) -o "$work/consumer-cpp" \
  "$src/consumer.cpp" $(pkg-config --libs kocmp) -Wl,-rpath,"$libdir"
"$work/consumer-cpp"

# Configures and builds the CMake project in folder $1 against the installed
# package, warnings as errors, into $1/build.
build_against_package() {
  "$cmake" -S "$1" -B "$1/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  "$cmake" --build "$1/build" >/dev/null
}

# find_package
mkdir -p "$work/proj"
cp "$src/consumer.c" "$work/proj/"
cp "$src/consumer.cmake" "$work/proj/CMakeLists.txt"
build_against_package "$work/proj"
"$work/proj/build/consumer"

# The tool and its manual page; the tool finds the installed libraries itself.
if [ -x "$build/bin/kocmp" ]; then
  test -x "$prefix/bin/kocmp" || { echo "missing bin/kocmp"; exit 1; }
  grep -q '^\.TH KOCMP 1' "$prefix/share/man/man1/kocmp.1" || { echo "missing the manual page"; exit 1; }
  env -u LD_LIBRARY_PATH "$prefix/bin/kocmp" --version | grep -qx "kocmp [0-9.]*" || { echo "bin/kocmp does not run"; exit 1; }
fi

# The game-loop example, as installed, built against the package and run
# headless for a few frames on the sample data set (made by the built tool).
if [ -x "$build/bin/kocmp" ]; then
  example=$(find "$prefix" -path '*/examples/game-loop/main.c' | head -n 1)
  test -n "$example" || { echo "missing the game-loop example"; exit 1; }
  cp -r "$(dirname "$example")" "$work/game-loop"
  build_against_package "$work/game-loop"
  sh "$src/../examples/run_game_loop.sh" "$build/bin/kocmp" "$work/game-loop/build/game-loop"
fi
