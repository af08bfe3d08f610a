#!/usr/bin/env bash
# Runs a command on a private Xvfb display with its own session bus. Xvfb picks a free display itself
# (-displayfd), so any number of these run in parallel.
set -uo pipefail
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    echo "with-display: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export NO_AT_BRIDGE=1
# The application keeps its settings in the user's configuration folder: each run gets a fresh one of its
# own, so runs never see each other's (a test that needs another sets XDG_CONFIG_HOME itself).
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config"
unset XAUTHORITY WAYLAND_DISPLAY
export GDK_BACKEND=x11
# The command runs in a process group of its own, so whatever it leaves running (a browser that outlived its
# driver, a web process) is ended with it and cannot hold ctest's output open.
set -m
dbus-run-session -- "$@" &
command=$!
set +m
wait "$command"
status=$?
kill -TERM -- "-$command" 2>/dev/null
sleep 0.2
kill -KILL -- "-$command" 2>/dev/null
exit "$status"
