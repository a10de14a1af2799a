#!/bin/sh
# run_game_loop.sh KOCMP GAME_LOOP [--loader-thread]: the example on `kocmp
# demo`'s data set, a few frames with SDL's dummy video driver, in one thread
# or with its loader thread; it must end cleanly, saying so, with nothing on
# standard error (a leak or sanitizer report shows there).
set -eu
kocmp=$1 game=$2 mode=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}"/kocmp-game-loop-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$kocmp" demo --frames 1 -o "$work/demo" >/dev/null
SDL_VIDEODRIVER=dummy "$game" $mode "$work/demo/data" 40 >"$work/out" 2>"$work/err" || {
  echo "game-loop failed:"; cat "$work/out" "$work/err"; exit 1; }
said="game-loop: 40 frames, shut down cleanly"
[ -z "$mode" ] || said="game-loop: 40 frames with a loader thread, shut down cleanly"
grep -qx "$said" "$work/out" || { echo "unexpected output:"; cat "$work/out"; exit 1; }
test ! -s "$work/err" || { echo "game-loop wrote to standard error:"; cat "$work/err"; exit 1; }
