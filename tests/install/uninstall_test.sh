#!/bin/sh
# uninstall_test.sh BUILD_DIR SOURCE_DIR CMAKE
# Installs into a fresh prefix and uninstalls with the uninstall target: the
# prefix must hold nothing. Then once more, through the target's script, with
# a file of someone else's in one of the installed folders: it and its
# folders stay, nothing else.
set -eu
build=$1 src=$2 cmake=$3
work=$(mktemp -d "${TMPDIR:-/tmp}"/kocmp-uninstall-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
uninstall() {
  "$cmake" -DMANIFEST="$build/install_manifest.txt" -DPREFIX="$prefix" -P "$src/../../cmake/uninstall.cmake" >/dev/null
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -n "$(ls -A "$prefix")" || { echo "install wrote nothing"; exit 1; }
# Bytecode a user's interpreter leaves beside the Python package goes too.
py=$(find "$prefix" -name __init__.py -path '*kocmp*' | head -n 1)
if [ -n "$py" ]; then mkdir -p "$(dirname "$py")/__pycache__"; : > "$(dirname "$py")/__pycache__/__init__.cpython-311.pyc"; fi
"$cmake" --build "$build" --target uninstall >/dev/null
left=$(find "$prefix" -mindepth 1)
test -z "$left" || { echo "left after uninstall:"; echo "$left"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
header=$(find "$prefix" -name kocmp.h | head -n 1)
echo mine > "$(dirname "$header")/other.h"
uninstall
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
test "$left" = "./include ./include/other.h " || { echo "expected only include/other.h, left: $left"; exit 1; }
echo "uninstall ok"
