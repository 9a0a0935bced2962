#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb plus a small window manager,
# which JUCE windows need for their window-manager atoms).
set -euo pipefail

# Xvfb chooses a free display number itself and writes it once it takes
# connections, so that runs started at the same moment (tests that want a
# display of their own) never share one.
number_file=$(mktemp)
log_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -noreset -nolisten tcp 3>"$number_file" >"$log_file" 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$number_file" "$log_file"
}
trap cleanup EXIT

# Bounds are generous: on a loaded machine a server or window manager may
# take many seconds to start.
for _ in $(seq 1 1200); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$number_file" ] || { echo "Xvfb did not start:" >&2; cat "$log_file" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$number_file")"
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }
openbox >/dev/null 2>&1 &
wm_pid=$!
# The window manager is running once it has named itself on the root window;
# the window-manager tests need its frames.
for _ in $(seq 1 1200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "the window manager (openbox) did not start" >&2; exit 1; }

set +e
"$@"
rc=$?
exit $rc
