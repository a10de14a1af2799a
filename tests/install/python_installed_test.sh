#!/bin/sh
# python_installed_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON PYDIR
# The Python package as cmake --install puts it (PYDIR under the prefix),
# imported from there with nothing of the build tree on any path, and its
# tests run against it and against the installed tool.
set -eu
build=$1 src=$2 cmake=$3 python=$4 pydir=$5
work=$(mktemp -d "${TMPDIR:-/tmp}"/kocmp-python-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
cd "$work"
where=$(env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$pydir" "$python" -c 'import kocmp; print(kocmp.__file__)')
case $where in "$prefix/$pydir/kocmp/"*) ;; *) echo "imported from $where"; exit 1 ;; esac
env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$pydir" PYTHONDONTWRITEBYTECODE=1 KOCMP_TOOL="$prefix/bin/kocmp" \
  "$python" -m pytest -q -p no:cacheprovider "$src/../../python/tests"
