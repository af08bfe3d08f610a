#!/usr/bin/env bash
# "Encodes" by copying the input file to the output; logs its arguments.
here=$(dirname "$0")
printf '%s\n' "$@" >>"$here/args.log"
while [ $# -gt 0 ]; do
    [ "$1" = -i ] && input=$2
    out=$1
    shift
done
cp "$input" "$out"
