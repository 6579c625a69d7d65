#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: Xvfb picks a free display
# itself and writes its number to fd 3 (no race between tests started at the
# same time, as xvfb-run -a has), and is stopped when the command ends.
# Usage: with-xvfb.sh COMMAND ARGS...
# Exit status: the command's; 1 when Xvfb does not start within 20 s.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/morvanta-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
# Waits for the display number, or for Xvfb to end, for at most 20 s.
for _ in $(seq 200); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $work/display ]]; then
  cat "$work/xvfb.log" >&2
  echo "with-xvfb: Xvfb did not write its display number within 20 s" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
status=0
"$@" || status=$?
exit $status
