#!/usr/bin/env bash
# Builds the project with a sanitizer in a build directory of its own (the
# normal build is left alone) and runs tests there.
#
#   tests/sanitizers/run.sh asan   the whole suite under AddressSanitizer and
#                                  UndefinedBehaviorSanitizer, in build-asan
#   tests/sanitizers/run.sh tsan   the registry and thread tests under
#                                  ThreadSanitizer, in build-tsan
#
# Mesa, LLVM and the other system libraries are not instrumented. What
# ThreadSanitizer reports inside them is suppressed in tsan.supp, with the
# reason for each entry; AddressSanitizer, its leak checker and
# UndefinedBehaviorSanitizer report nothing there and need no suppressions.
# JOBS sets the build and test parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
here=$root/tests/sanitizers
jobs=${JOBS:-$(nproc)}
kind=${1:-}

# Both sanitizer builds use the default compiler (GCC): its runtimes are
# shared libraries, so a plugin module built with them links with
# --no-undefined and can be dlopen'ed by a test built the same way.
common_flags="-fno-omit-frame-pointer -g"

configure() {
  local dir=$1 flags=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DMORVANTA_BUILD_BENCH=OFF -DMORVANTA_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
}

case $kind in
asan)
  dir=$root/build-asan
  # float-cast-overflow is not part of GCC's "undefined" group; every report
  # is fatal, so a test cannot pass over one.
  flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all $common_flags"
  # intercept_tls_get_addr=0: LeakSanitizer 14 walks the dynamic TLS of
  # libraries already unloaded (the tool unloads the plugin and its GL
  # driver before it exits) and its tracer crashes on the stale entry.
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  configure "$dir" "$flags" -DMORVANTA_SANITIZER=address
  cmake --build "$dir" -j "$jobs"
  # The Windows tests run the mingw build under Wine: nothing there is
  # instrumented, so they stay with the normal build.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 1800 -LE windows
  ;;
tsan)
  dir=$root/build-tsan
  flags="-fsanitize=thread $common_flags"
  export TSAN_OPTIONS="suppressions=$here/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  configure "$dir" "$flags" -DMORVANTA_SANITIZER=thread
  # Only the tests that exercise the registry and threads, and what they load.
  cmake --build "$dir" -j "$jobs" --target \
    morvanta_reliability_threads_test morvanta_gpu_registry_test morvanta_gpu_context_key_test
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 1800 --no-tests=error \
    -R '^(Threads|Registry|ContextKey)\.'
  ;;
*)
  echo "usage: $0 asan|tsan" >&2
  exit 2
  ;;
esac
