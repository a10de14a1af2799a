#!/bin/sh
# kocmp unit build beside the single commands it stands for, on art of the
# tree's own generator (kocmp demo): a unit of 3 animations x 8 directions
# (the slime's walk and its red idle, 8 x 8 frames of 48 x 40, and the hero
# cut as 8 directions x 16 frames of 56 x 84), each written as .KC6 and .KCC.
#
# Timed, interleaved back to back, each the median of N runs (default 11):
#   single    the 3 builds and 3 compresses one after another, on one core
#   unit-j1   unit build from nothing, -j1, on the same one core
#   unit-jN   unit build from nothing on the machine's cores
#   rerun     unit build again with nothing changed, on one core
# and the ratios unit-j1 / single (the goal: at most 2), unit-jN / single and
# rerun / unit-j1. Other developers build on this machine: the load average
# is printed before and after.
#
#   bench/unit_build.sh [build/bin/kocmp]      (N=21 CPU=3 to change)
set -eu

kocmp=${1:-build/bin/kocmp}
[ -x "$kocmp" ] || { echo "no kocmp at $kocmp (build first)" >&2; exit 1; }
N=${N:-11}
CPU=${CPU:-2}
dir=$(mktemp -d /tmp/unit-build-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT

"$kocmp" demo -q -o "$dir/demo" >/dev/null
data=$dir/demo/data/DATA/GLOBAL
pal=$data/PALETTE/demo.pal
mkdir "$dir/art"
cp "$pal" "$dir/art/demo.pal"
"$kocmp" render -q "$data/MONSTERS/SL/WL/SLWLGRNHTHA.KCC" --palette "$pal" -o "$dir/art/walk.png"
"$kocmp" render -q "$data/MONSTERS/SL/NU/SLNUREDHTHA.KC6" --palette "$pal" -o "$dir/art/idle.png"
"$kocmp" render -q "$data/CHARS/HR/WL/HRWLLITHTHA.KCC" --palette "$pal" -o "$dir/art/hero.png"
cat >"$dir/art/unit.json" <<'JSON'
{"type": "monster", "class": 1, "codes": ["BN", "", "GRN", "HTH", "A"], "palette": "demo.pal", "directions": 8,
 "animations": [
   {"mode": "WL", "sheet": "walk.png", "grid": "8x8", "origin": [24, 36]},
   {"mode": "NU", "sheet": "idle.png", "grid": "8x8", "origin": [24, 36]},
   {"mode": "A1", "sheet": "hero.png", "grid": "8x16", "origin": [28, 80]}]}
JSON

one="taskset -c $CPU"
single() {
  s=$dir/single
  $one "$kocmp" build -q "$dir/art/walk.png" --grid 8x8 --directions 8 --origin 24,36 --palette "$pal" -o "$s/w.kc6"
  $one "$kocmp" compress -q "$s/w.kc6" -o "$s/w.kcc"
  $one "$kocmp" build -q "$dir/art/idle.png" --grid 8x8 --directions 8 --origin 24,36 --palette "$pal" -o "$s/n.kc6"
  $one "$kocmp" compress -q "$s/n.kc6" -o "$s/n.kcc"
  $one "$kocmp" build -q "$dir/art/hero.png" --grid 8x16 --directions 8 --origin 28,80 --palette "$pal" -o "$s/a.kc6"
  $one "$kocmp" compress -q "$s/a.kc6" -o "$s/a.kcc"
}
unit_j1() { rm -rf "$dir/root"; $one "$kocmp" unit build -q "$dir/art/unit.json" -j1 -o "$dir/root"; }
unit_jn() { rm -rf "$dir/root"; "$kocmp" unit build -q "$dir/art/unit.json" -o "$dir/root"; }
rerun() { $one "$kocmp" unit build -q "$dir/art/unit.json" -j1 -o "$dir/root"; }

mkdir "$dir/single"
single
unit_j1
# The unit's files are those of the single commands.
for m in WL:w NU:n A1:a; do
  cmp "$dir/root/DATA/GLOBAL/MONSTERS/BN/${m%:*}/BN${m%:*}GRNHTHA.KC6" "$dir/single/${m#*:}.kc6"
  cmp "$dir/root/DATA/GLOBAL/MONSTERS/BN/${m%:*}/BN${m%:*}GRNHTHA.KCC" "$dir/single/${m#*:}.kcc"
done
# An unchanged rerun writes nothing.
"$kocmp" unit build "$dir/art/unit.json" -j1 -o "$dir/root" 2>&1 | grep -v ': up to date$' && { echo "rerun did work" >&2; exit 1; }

ns() { date +%s%N; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in single unit_j1 unit_jn rerun; do : >"$dir/t.$f"; done
i=0
while [ $i -lt "$N" ]; do
  for f in single unit_j1 unit_jn unit_j1 rerun; do
    t0=$(ns); $f; t1=$(ns)
    echo $(( (t1 - t0) / 1000 )) >>"$dir/t.$f"
  done
  i=$((i + 1))
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
median() { sort -n "$dir/t.$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
S=$(median single); U=$(median unit_j1); J=$(median unit_jn); R=$(median rerun)
printf 'median of %d, microseconds: single %d  unit-j1 %d  unit-j%d %d  rerun %d\n' "$N" "$S" "$U" "$(nproc)" "$J" "$R"
awk -v s="$S" -v u="$U" -v j="$J" -v r="$R" 'BEGIN {
  printf "unit-j1 / single = %.2f (at most 2)\nunit-jN / single = %.2f\nrerun / unit-j1 = %.2f\n", u / s, j / s, r / u }'
