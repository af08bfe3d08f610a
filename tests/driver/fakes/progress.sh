#!/usr/bin/env bash
# A successful export: logs its arguments, reports progress (values a driver must clamp or skip), writes
# 1234 bytes.
here=$(dirname "$0")
printf '%s\n' "$@" >"$here/args.log"
for last; do :; done
echo "frame=1"
echo "out_time_us=N/A"
echo "out_time_us=-5000"
echo "out_time_ms=1000000"
echo "out_time_us=1000000"
printf '  out_time_us=2000000  \r\n'
echo "out_time_us=99999999999"
echo "progress=end"
echo "frame=    1 fps=0.0 Lsize=1kB" >&2
head -c 1234 /dev/zero >"$last"
exit 0
