#!/bin/sh
# Fake ffmpeg: records its arguments, writes CONTENT to the last argument (the output), exits CODE.
# Behaviour comes from the file "behaviour" beside it: lines CODE, CONTENT (empty: write nothing, EMPTY: an empty file), SIGNAL.
here=$(dirname "$0")
for arg in "$@"; do printf '%s\n' "$arg"; done >"$here/args.txt"
for out in "$@"; do :; done
code=$(sed -n 1p "$here/behaviour")
content=$(sed -n 2p "$here/behaviour")
signal=$(sed -n 3p "$here/behaviour")
case "$content" in
    "") ;;
    EMPTY) : >"$out" ;;
    *) printf '%s' "$content" >"$out" ;;
esac
[ -n "$signal" ] && kill -"$signal" $$
exit "$code"
