#!/bin/sh
# run_guide_program.sh KOCMP PROGRAM EXPECTED STATUS: a program of docs/game-guide.md on `kocmp demo`'s data
# set; it must print exactly what the guide shows after it and end with STATUS (with nothing on standard error
# when STATUS is 0).
set -eu
kocmp=$1 program=$2 expected=$3 status=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kocmp-guide-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$kocmp" demo --frames 1 -o "$work/demo" >/dev/null
got=0
"$program" "$work/demo/data" >"$work/out" 2>"$work/err" || got=$?
[ "$got" -eq "$status" ] || { echo "ended with status $got, not $status:"; cat "$work/out" "$work/err"; exit 1; }
diff -u "$expected" "$work/out" || { echo "the guide shows other output than the program prints"; exit 1; }
[ "$status" -ne 0 ] || [ ! -s "$work/err" ] || { echo "wrote to standard error:"; cat "$work/err"; exit 1; }
