#!/usr/bin/env bash
# Set-up, a Release build, then the main job: `kocmp demo` on built-in sample
# data, writing out/demo/data (the data set), out/demo/scene.png and
# out/demo/frames.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/setup.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
build/bin/kocmp demo -o out/demo
