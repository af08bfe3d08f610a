#!/usr/bin/env bash
# An export that starts writing, reports once and then never ends.
for last; do :; done
printf 'partial' >"$last"
echo "out_time_us=100000"
exec sleep 600
