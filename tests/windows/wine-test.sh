#!/usr/bin/env bash
# Runs the Windows build's host check under wine64, on an Xvfb display of its
# own (Wine's OpenGL is GLX underneath: Mesa's llvmpipe, a real WGL 4.x core
# context), and holds its findings against the Linux build's.
#
# Usage: wine-test.sh MODE LINUX_HOSTCHECK LINUX_PLUGIN WINDOWS_BUILD_DIR WORK_DIR
#   prefix    creates the Wine prefix in WORK_DIR/prefix when there is none
#   describe  identity and parameter table: the same bytes from both builds
#   render    the scenarios rendered by both builds, compared within the bar
#   contexts  two WGL contexts, two records; a second instance compiles nothing
#   tool LINUX_RENDER PNGDIFF   morvanta-render.exe against the Linux tool:
#             system DLLs only, the same --list-params, the same PNG within
#             1/255, one line when ffmpeg.exe is missing
#   processes the render tool's child processes (morvanta-processcheck.exe)
#   dll       imports and exports of Morvanta.dll (check-dll.sh; needs no Wine)
# Exit 77 ("skipped") when wine64, Xvfb or the Windows build is missing.
# MORVANTA_WINDOWS_BUILD_DIR, when set, overrides WINDOWS_BUILD_DIR.
set -euo pipefail

mode=${1:?mode}
linux_hostcheck=${2:?linux hostcheck}
linux_plugin=${3:?linux plugin}
# `make test-windows` names the Windows build it has just made.
windows_build=${MORVANTA_WINDOWS_BUILD_DIR:-${4:?windows build dir}}
work=${5:?work dir}

# The render tests' portrait.
picture=$(cd "$(dirname "$0")/../data" && pwd)/astronaut-256.png

windows_hostcheck=$windows_build/tests/windows/morvanta-hostcheck.exe
windows_plugin=$windows_build/Morvanta.dll

skip() {
  echo "skipped: $*"
  exit 77
}

if [[ $mode == dll ]]; then
  exec "$(dirname "$0")/check-dll.sh" "$windows_plugin"
fi

# Debian's wine64 package alone puts its programs in /usr/lib/wine, off PATH.
find_wine_tool() {
  if command -v "$1" 2>/dev/null; then
    return 0
  fi
  if [[ -x /usr/lib/wine/$1 ]]; then
    echo "/usr/lib/wine/$1"
  fi
}
wine=$(find_wine_tool wine64)
wineserver=$(find_wine_tool wineserver)
[[ -n $wine && -n $wineserver ]] || skip "wine64 is not installed (scripts/install-deps.sh windows)"
command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/install-deps.sh windows)"
[[ -f $windows_hostcheck && -f $windows_plugin ]] ||
  skip "no Windows build in $windows_build (build it with: make windows)"

mkdir -p "$work"
export WINEPREFIX=$work/prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A path as a Windows program sees it: the Unix root is drive Z.
winpath() { echo "Z:$1"; }
# The same with Windows' own separators.
winpath_native() {
  local path=${1//\//\\}
  echo "Z:$path"
}

xvfb_pid=
cleanup() {
  if [[ -n ${wineserver:-} && -d $WINEPREFIX ]]; then
    "$wineserver" -k >/dev/null 2>&1 || true
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
start_xvfb() {
  local number_file=$work/display.$$
  rm -f "$number_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $number_file ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $number_file ]] || {
    cat "$work/xvfb.log" >&2
    echo "FAIL: Xvfb did not start" >&2
    exit 1
  }
  export DISPLAY=":$(head -n1 "$number_file")"
  rm -f "$number_file"
}

# run_wine SECONDS PROGRAM ARGS...: the program under Wine, bounded in time.
run_wine() {
  local seconds=$1
  shift
  local status=0
  timeout --kill-after=10 "$seconds" "$wine" "$@" || status=$?
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    echo "FAIL: wine $* did not finish within $seconds s" >&2
  fi
  return $status
}

ensure_prefix() {
  if [[ -f $WINEPREFIX/system.reg && -d $WINEPREFIX/drive_c/windows/system32 ]]; then
    return 0
  fi
  rm -rf "$WINEPREFIX"
  echo "creating the Wine prefix $WINEPREFIX"
  local start=$SECONDS
  run_wine 240 wineboot --init >"$work/wineboot.log" 2>&1 || {
    tail -n 20 "$work/wineboot.log" >&2
    echo "FAIL: wineboot could not create the prefix" >&2
    return 1
  }
  "$wineserver" -w || true
  echo "prefix ready in $((SECONDS - start)) s"
}

start_xvfb
case $mode in
prefix)
  ensure_prefix
  ;;
describe)
  ensure_prefix
  "$linux_hostcheck" describe "$linux_plugin" "$work/describe-linux.txt"
  run_wine 120 "$windows_hostcheck" describe "$(winpath "$windows_plugin")" \
    "$(winpath "$work/describe-windows.txt")"
  if ! cmp -s "$work/describe-linux.txt" "$work/describe-windows.txt"; then
    echo "FAIL: the Windows plugin describes itself differently from the Linux one:"
    diff "$work/describe-linux.txt" "$work/describe-windows.txt" || true
    exit 1
  fi
  head -n 3 "$work/describe-windows.txt"
  echo "ok: $(wc -l <"$work/describe-windows.txt") lines of identity and parameters agree"
  ;;
render)
  ensure_prefix
  rm -rf "$work/render-linux" "$work/render-windows"
  start=$SECONDS
  "$linux_hostcheck" render "$linux_plugin" "$picture" "$work/render-linux"
  echo "linux renders: $((SECONDS - start)) s"
  start=$SECONDS
  run_wine 420 "$windows_hostcheck" render "$(winpath "$windows_plugin")" "$(winpath "$picture")" \
    "$(winpath "$work/render-windows")"
  echo "windows renders under wine: $((SECONDS - start)) s"
  "$linux_hostcheck" compare "$work/render-linux" "$work/render-windows"
  # The renders are large (a trail scenario is some 4 million RGBA floats);
  # they are kept only when they disagree.
  rm -rf "$work/render-linux" "$work/render-windows"
  ;;
contexts)
  ensure_prefix
  run_wine 120 "$windows_hostcheck" contexts "$(winpath "$windows_plugin")" "$(winpath "$picture")"
  ;;
tool)
  linux_tool=${6:?linux morvanta-render}
  pngdiff=${7:?morvanta-pngdiff}
  windows_tool=$windows_build/morvanta-render.exe
  [[ -f $windows_tool ]] || skip "no $windows_tool (build it with: make windows)"
  "$(dirname "$0")/check-dll.sh" "$windows_tool"
  ensure_prefix
  # Both tools find the plugin built beside them.
  "$linux_tool" --list-params >"$work/params-linux.txt"
  start=$SECONDS
  run_wine 60 "$windows_tool" --list-params >"$work/params-windows.txt"
  echo "windows --list-params under wine: $((SECONDS - start)) s"
  # Windows' C runtime ends text lines in CR LF.
  tr -d '\r' <"$work/params-windows.txt" >"$work/params-windows-lf.txt"
  if ! cmp -s "$work/params-linux.txt" "$work/params-windows-lf.txt"; then
    echo "FAIL: morvanta-render.exe --list-params differs from the Linux tool's:"
    diff "$work/params-linux.txt" "$work/params-windows-lf.txt" || true
    exit 1
  fi
  rows=$(grep -c '^[0-9]' "$work/params-windows-lf.txt" || true)
  [[ $rows -gt 0 ]] || { echo "FAIL: --list-params lists no rows"; exit 1; }
  echo "ok: --list-params, $rows rows as on Linux"

  # A still through the plugin, the output named with backslashes.
  args=(--size 320x180 --set "Echo Smear=0.8" --set echoColor=1,0.3,0.1)
  rm -f "$work"/tool-* "$work"/.tool-*
  "$linux_tool" "$picture" -o "$work/tool-linux.png" "${args[@]}"
  start=$SECONDS
  run_wine 120 "$windows_tool" "$(winpath "$picture")" -o "$(winpath_native "$work/tool-windows.png")" \
    "${args[@]}"
  echo "windows still render under wine: $((SECONDS - start)) s"
  "$pngdiff" "$work/tool-linux.png" "$work/tool-windows.png" 1
  echo "ok: the 320x180 PNG agrees with the Linux tool's within 1/255"

  # No ffmpeg.exe in the prefix: a video output fails in one line and leaves
  # no file behind.
  status=0
  run_wine 60 "$windows_tool" "$(winpath "$picture")" -o "$(winpath_native "$work/tool-windows.mp4")" \
    --frames 2 2>"$work/tool-no-ffmpeg.txt" || status=$?
  said=$(tr -d '\r' <"$work/tool-no-ffmpeg.txt")
  leftovers=$(cd "$work" && ls -A | grep -E '^\.?tool-windows\..*mp4$' || true)
  if [[ $status -ne 1 || $(grep -c . <<<"$said") -ne 1 || $said != *"ffmpeg.exe not found on PATH"* ||
    -n $leftovers ]]; then
    echo "FAIL: without ffmpeg.exe: exit status $status, files [$leftovers], stderr:"
    echo "$said"
    exit 1
  fi
  echo "ok: without ffmpeg.exe: $said"
  rm -f "$work"/tool-*
  ;;
processes)
  processcheck=$windows_build/tests/windows/morvanta-processcheck.exe
  [[ -f $processcheck ]] || skip "no $processcheck (build it with: make windows)"
  ensure_prefix
  run_wine 120 "$processcheck"
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
