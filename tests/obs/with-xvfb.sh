#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: Xvfb picks a free display
# itself and writes its number to fd 3 (no race between tests started at the
# same time, as xvfb-run -a has), and is stopped when the command ends.
# Usage: with-xvfb.sh COMMAND ARGS...
# Exit status: the command's; 1 when Xvfb does not start within 60 s.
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

# Xvfb writes its display number to a pipe once it serves it; the read waits
# for that line (or for Xvfb to end, which closes the pipe), for at most 60 s.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
if ! read -r -t 60 display <"$work/display" || [[ -z $display ]]; then
  cat "$work/xvfb.log" >&2
  echo "with-xvfb: waited 60 s for Xvfb to write its display number; it did not" >&2
  exit 1
fi
export DISPLAY=":$display"
status=0
"$@" || status=$?
exit $status
