#!/usr/bin/env bash
# Probe stand-in: the "video" file holds the report to print. For the one-frame alpha test it writes a
# PNG header whose colour type is the number on the file's "#colour=" line, and exits with "#alpha-exit=".
here=$(dirname "$0")
echo "$*" >>"$here/runs.log"
while [ $# -gt 0 ]; do
    [ "$1" = -i ] && input=$2
    out=$1
    shift
done
if [ "$out" = "$input" ]; then
    cat "$input" >&2
    exit 1
fi
colour=$(sed -n 's/^#colour=//p' "$input")
status=$(sed -n 's/^#alpha-exit=//p' "$input")
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08' >"$out"
printf "\\x$(printf %02x "${colour:-2}")\\x00\\x00\\x00" >>"$out"
exit "${status:-0}"
