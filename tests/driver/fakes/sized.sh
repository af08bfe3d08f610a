#!/usr/bin/env bash
# Estimate excerpts: the file size depends on the position and on "-frames:v 1". An input named
# "fail-fourth" makes the single frame at 14.500 s fail.
frames=0
while [ $# -gt 0 ]; do
    case $1 in
    -ss) start=$2 ;;
    -i) input=$2 ;;
    -frames:v) frames=1 ;;
    esac
    out=$1
    shift
done
case "$start/$frames" in
10.000/0) size=300000 ;; 14.500/0) size=330000 ;; 19.000/0) size=270000 ;;
10.000/1) size=40000 ;; 14.500/1) size=45000 ;; 19.000/1) size=35000 ;;
*) exit 3 ;;
esac
# Out of order on purpose: the first excerpts finish last.
case $start in 10.000) sleep 0.3 ;; 14.500) sleep 0.15 ;; esac
head -c "$size" /dev/zero >"$out"
if [ "$input" = fail-fourth ] && [ "$start/$frames" = 14.500/1 ]; then exit 1; fi
exit 0
