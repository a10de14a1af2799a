#!/bin/sh
# kocmp palette make beside ImageMagick's -colors 256 on the same art: the
# demo's art (its scene and frame sheet as drawn, the scene halved, which
# blends its colours) and a generated photo-like picture (a blurred plasma).
# Both PSNRs are measured by ImageMagick's compare on the remapped pictures;
# times are the median of 3 runs. ImageMagick is used by this script only and
# installed (Debian's imagemagick package) when missing.
#
#   bench/palette_make.sh [build/bin/kocmp]
set -eu

kocmp=${1:-build/bin/kocmp}
[ -x "$kocmp" ] || { echo "no kocmp at $kocmp (build first)" >&2; exit 1; }
if ! command -v convert >/dev/null || ! command -v compare >/dev/null; then
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends imagemagick
fi

dir=$(mktemp -d /tmp/palette-make-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT

# Opaque pictures only: both sides then quantize the very same pixels.
"$kocmp" demo -q --frames 2 -o "$dir/demo" >/dev/null
convert "$dir/demo/scene.png" -background '#404040' -alpha remove -alpha off "$dir/scene.png"
convert "$dir/demo/frames.png" -background '#404040' -alpha remove -alpha off "$dir/frames.png"
convert "$dir/scene.png" -resize 50% -depth 8 "$dir/scene-half.png"
convert -size 1024x1024 -seed 7 plasma:fractal -blur 0x1 -alpha off -depth 8 "$dir/photo.png"

now() { date +%s.%N; }
# Median of three timed runs of "$@", in seconds.
timed() {
  for k in 1 2 3; do
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    echo "$t1 - $t0" | bc -l
  done | sort -n | sed -n 2p | xargs printf '%.3f'

}
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 || true; }
colours() { identify -format '%k' "$1"; }

printf '%-16s %9s %8s | %-26s | %-26s | %-26s\n' picture size colours "kocmp palette make" "ImageMagick -colors 256" "ImageMagick +dither"
printf '%-16s %9s %8s | %12s %12s | %12s %12s | %12s %12s\n' "" "" "" "PSNR dB" "time s" "PSNR dB" "time s" "PSNR dB" "time s"
for name in scene frames scene-half photo; do
  in="$dir/$name.png"
  t_k=$(timed "$kocmp" palette make "$in" -o "$dir/$name.pal" --quantized "$dir/$name-kocmp.png")
  t_i=$(timed convert "$in" -colors 256 "$dir/$name-im.png")
  t_n=$(timed convert "$in" +dither -colors 256 "$dir/$name-imnd.png")
  # The quantized picture is indexed with a clear entry 0 it never uses; as RGB for compare.
  convert "$dir/$name-kocmp.png" -alpha off "$dir/$name-kocmp-rgb.png"
  printf '%-16s %9s %8s | %12s %12s | %12s %12s | %12s %12s\n' "$name" "$(identify -format '%wx%h' "$in")" \
    "$(colours "$in")" "$(psnr "$in" "$dir/$name-kocmp-rgb.png")" "$t_k" "$(psnr "$in" "$dir/$name-im.png")" "$t_i" \
    "$(psnr "$in" "$dir/$name-imnd.png")" "$t_n"
done
echo "kocmp's own figure (its opaque pixels through the library's quantizer):"
for name in scene frames scene-half photo; do
  printf '  %-12s ' "$name"
  "$kocmp" palette make "$dir/$name.png" -o "$dir/$name.pal" 2>&1 | sed 's/.*PSNR of the art through it: //'
done
echo "load: $(uptime)"
