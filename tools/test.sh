#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, then
#   0. the public headers compiled alone and together in C and C++ (tools/check-headers.sh),
#   1. a Release build with every test, the export check and the benchmarks built,
#      then the same tests again in random order, each up to three times,
#   1b. the kernel tests under an emulated processor with only the x86-64
#      baseline and one with AVX2 and BMI2 (qemu-user; it has no AVX-512),
#   2. the same tests under -fsanitize=address,undefined (no recovery),
#   3. the background-loading concurrency tests under -fsanitize=thread,
#   4. each libFuzzer target for its time budget,
#   5. the Python package installed with pip from a fresh copy of the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/setup.sh"
jobs=$(nproc)
unset KOCMP_DATA_ROOT OSTRAVINE_COMPRESSEDDATA || true

stage() { echo; echo "==== $*"; }

stage "Public headers: gcc and clang, C99 to C++20, pedantic"
"$root/tools/check-headers.sh"

stage "Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKOCMP_STATIC=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
"$root/tools/check-exports.sh" build/lib/libkocmp.so

stage "Release tests in random order, each run three times: no test leans on another"
ctest --test-dir build --output-on-failure --schedule-random --repeat until-fail:3 -j"$jobs"

stage "Instruction-set sources: each defines its kernel table and nothing the linker could share"
# A weak symbol (an inline or template function left out of line) built with
# AVX2's flags could stand in for the portable copy elsewhere.
for o in $(find build/src -name '*Avx2.cpp.o' -o -name '*Avx512.cpp.o' -o -name '*PassesFast.cpp.o'); do
  extra=$(nm -C --defined-only "$o" | awk '$2 ~ /^[A-Zuvw]$/ && $3 !~ /^gt/ {print}')
  [ -z "$extra" ] || { echo "$o defines more than its kernel table:"; echo "$extra"; exit 1; }
done

stage "Kernel tests on emulated processors: the x86-64 baseline, and AVX2 with BMI2"
# The baseline one also shows that no AVX2 code runs below the AVX2 level.
if [ "$(uname -m)" = x86_64 ]; then
  for cpu in Nehalem max; do
    for t in test_codec_kernels test_draw_draw test_palette_match_test test_frame_cpu; do
      echo "-- $t on $cpu"
      # Each level that the emulated processor lacks is named as skipped.
      qemu-x86_64 -cpu "$cpu" "build/bin/$t" | grep -E '^\[  (SKIPPED|FAILED) \] [^ ]+ \(|^\[  PASSED  \]|on this processor' | sort -u
    done
  done
fi

stage "Address and undefined-behaviour sanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOCMP_SANITIZE=ON -DKOCMP_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

stage "Thread sanitizer: concurrency tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOCMP_TSAN=ON -DKOCMP_BENCH=OFF -DKOCMP_TOOLS=OFF >/dev/null
tsan_targets=$(cmake --build build-tsan --target help | awk '/_threads/ {print $2}' | tr '\n' ' ')
if [ -n "$tsan_targets" ]; then
  cmake --build build-tsan -j"$jobs" --target $tsan_targets
  for t in $tsan_targets; do
    echo "-- $t"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/bin/$t" --gtest_brief=1
  done
fi

stage "Fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOCMP_FUZZ=ON \
  -DKOCMP_TESTS=OFF -DKOCMP_BENCH=OFF -DKOCMP_TOOLS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
# The fuzzers' data roots and the corpora live in one folder, removed at the end.
fuzztmp=$(mktemp -d)
trap 'rm -rf "$fuzztmp"' EXIT
export TMPDIR=$fuzztmp
declare -A budget=([codec]=60 [palette]=30 [tiles]=60 [sprites]=60 [toolfiles]=60 [checkers]=60 [frametable]=60)
pids=()
for bin in build-fuzz/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  secs=${budget[$name]:-30}
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "fuzz_$name: ${secs}s"
  limits="-rss_limit_mb=4096"
  # The decoder's claims are bounded by its cells, not by the target: a
  # single allocation past 512 MB is a fault.
  [ "$name" = codec ] && limits="-rss_limit_mb=1024 -malloc_limit_mb=512"
  ( "$bin" -max_total_time="$secs" -timeout=10 $limits -print_final_stats=1 "$corpus" \
      > "build-fuzz/fuzz_$name.log" 2>&1 || { echo "fuzz_$name found a fault:"; tail -60 "build-fuzz/fuzz_$name.log"; exit 1; } ) &
  pids+=($!)
done
fail=0
for p in "${pids[@]}"; do wait "$p" || fail=1; done
[ $fail -eq 0 ] || exit 1
for log in build-fuzz/fuzz_*.log; do [ -f "$log" ] && { echo "${log##*/}: $(grep -E 'stat::number_of_executed_units' "$log" | tail -1)"; }; done

stage "Python package: pip install into a venv from a fresh copy of the tree"
# Debian's interpreter, whose numpy the package builds against (a python3 found
# earlier on the PATH may see none of Debian's packages).
pytmp=$(mktemp -d)
trap 'rm -rf "$fuzztmp" "$pytmp"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -co --exclude-standard | grep -v '^build' | tar -T - -cf - | tar -xf - -C "$pytmp"
else
  tar --exclude='./build*' --exclude=./out --exclude=./python/build -cf - . | tar -xf - -C "$pytmp"
fi
/usr/bin/python3 -m venv --system-site-packages "$pytmp/venv"
(cd "$pytmp" && KOCMP_JOBS="$jobs" venv/bin/pip install -q --no-build-isolation ./python)
(cd "$pytmp" && PYTHONDONTWRITEBYTECODE=1 KOCMP_TOOL="$root/build/bin/kocmp" \
   venv/bin/python -m pytest -q -p no:cacheprovider python/tests)

echo
echo "All stages passed."
