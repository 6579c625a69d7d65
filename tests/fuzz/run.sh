#!/usr/bin/env bash
# Builds the plugMain fuzzer with clang in build-fuzz and runs it for a
# bounded time from the seed corpus. New inputs go to a scratch directory,
# never into the repository; a crash leaves its input in build-fuzz/artifacts.
#   FUZZ_SECONDS (default 60) and FUZZ_RUNS (default 500000) bound the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
dir=$root/build-fuzz
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-60}
runs=${FUZZ_RUNS:-500000}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DMORVANTA_BUILD_FUZZ=ON -DMORVANTA_BUILD_BENCH=OFF -DMORVANTA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target morvanta_plugmain_fuzzer

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/artifacts"
export ASAN_OPTIONS="detect_leaks=1"
# What Mesa itself leaks over a long run is not the plugin's: lsan.supp.
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$dir/tests/fuzz/morvanta_plugmain_fuzzer" -max_total_time="$seconds" -runs="$runs" \
  -timeout=60 -rss_limit_mb=4096 -max_len=1024 -print_final_stats=1 \
  -artifact_prefix="$dir/artifacts/" "$scratch" "$root/tests/fuzz/corpus"
