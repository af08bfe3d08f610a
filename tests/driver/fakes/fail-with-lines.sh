#!/usr/bin/env bash
# Writes a partial output, then fails after as many standard-error lines as the input path's name says.
for last; do :; done
printf 'partial' >"$last"
while [ $# -gt 0 ]; do
    [ "$1" = -i ] && count=$2
    shift
done
for ((i = 1; i <= count; i++)); do echo "ligne $i" >&2; done
exit 1
