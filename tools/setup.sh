#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and run the project.
set -euo pipefail
packages=(g++ cmake make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev
          nlohmann-json3-dev libgif-dev libsdl2-dev xvfb xdotool x11-apps liblz4-dev libzstd-dev clang libclang-rt-14-dev
          qemu-user
          python3-dev python3-numpy python3-venv python3-setuptools python3-wheel python3-pytest python3-pil)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
