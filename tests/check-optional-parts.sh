#!/usr/bin/env bash
# Fails when this machine has an optional part whose tests the build in
# BUILD_DIR does not have: the part was installed after the build was
# configured, or its packages are half there. Without this a run would be
# green with every test of that part skipped or missing.
#   libobs          the OBS filter's tests (ctest label obs)
#   obs-studio      the test in the real OBS Studio app (obs.studio_app)
#   chromium        the ISF file in a browser (isf.*)
#   OpenCV          face following, built into morvanta-render
#   Wine, mingw-w64 the Windows build's tests (ctest label windows)
# Usage: tests/check-optional-parts.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check-optional-parts.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -f $build/CTestTestfile.cmake ]] || {
  echo "check-optional-parts: $build is not a configured build with tests" >&2
  exit 2
}

status=0
# listed NAME CTEST_SELECTION...: does ctest list a test of the selection?
listed() {
  local listing
  listing=$(ctest --test-dir "$build" -N "$@" 2>/dev/null) || return 1
  grep -qE '^ *Test +#' <<<"$listing"
}
missing() {
  echo "check-optional-parts: $1, but $2." >&2
  echo "  Configure again (cmake -S . -B $build; make test does so after installing)" \
    "and install what its message names (scripts/install-deps.sh ${3})." >&2
  status=1
}

if pkg-config --exists libobs 2>/dev/null && ! listed -L '^obs$'; then
  missing "libobs is installed" "$build lists no OBS filter test" obs
fi
if command -v obs >/dev/null && pkg-config --exists libobs 2>/dev/null &&
  ! listed -R '^obs\.studio_app$'; then
  missing "OBS Studio is installed" "$build lists no test in the OBS Studio app" obs
fi
if command -v chromium >/dev/null && ! listed -R '^isf\.'; then
  missing "chromium is installed" "$build lists no ISF test" isf
fi
if [[ -e /usr/include/opencv4/opencv2/objdetect.hpp && -x $build/morvanta-render ]]; then
  # Refused as it is read when the tool has no detector; otherwise the
  # missing INPUT ends the run before anything is written.
  refusal=$("$build/morvanta-render" "$build/no-such-input.png" -o "$build/no-such-output.png" \
    --follow-face 2>&1 || true)
  if [[ $refusal == *"no face detector"* ]]; then
    missing "OpenCV's face detector is installed" \
      "$build/morvanta-render was built without --follow-face" base
  fi
fi
if "$root/scripts/build-windows.sh" --check-tests >/dev/null 2>&1 && ! listed -L '^windows$'; then
  missing "Wine and the Windows cross toolchain are installed" "$build lists no Windows test" \
    windows
fi
exit $status
