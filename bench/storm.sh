#!/usr/bin/env bash
# Storms of size estimates through zafro-gif-invoke, on all cores and on two (`taskset -c 0,1`):
#   (a) 100 estimates 50 ms apart on a 320 × 240 source: the peak number of FFmpeg processes at once, the
#       peak of their summed RSS and the largest drop of MemAvailable while it runs, and the newest
#       answer's time against a lone estimate's, measured side by side;
#   (b) the page's pace, 20 estimates 450 ms apart on a 1080p source: the same figures.
# BUILDS (default "build") lists build folders to compare, interleaved; REPS (default 3) lone estimates,
# the median reported. The storm of a build stops early (and says so) when MemAvailable falls below
# GUARD_MB (default 4096): the machine is shared.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
source bench/lib.sh
read -r -a builds <<<"${BUILDS:-build}"
reps=${REPS:-3}
guard_kb=$(( ${GUARD_MB:-4096} * 1024 ))
for build in "${builds[@]}"; do
    [ -x "$build/bin/zafro-gif-invoke" ] && [ -x "$build/bin/ffmpeg" ] || { echo "build first: $build" >&2; exit 1; }
done
ffmpeg=${builds[0]}/bin/ffmpeg

bench_work zafro-storm

echo "generating clips…"
ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=30 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/small240.mp4" &
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=15 -vf noise=alls=20:allf=t+u \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/noisy1080.mp4" &
wait

options() {
    printf '{"options":{"input":"%s","format":"gif","start":%s,"end":%s,"fps":15,"width":%s,"loopCount":0,"colors":256,"dither":"sierra2_4a"}}' \
        "$1" "$2" "$3" "$4"
}
memavailable() { awk '/^MemAvailable:/ { print $2 }' /proc/meminfo; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
label() { local full; full=$(realpath "$1"); echo "$(basename "$(dirname "$full")")/$(basename "$full")"; }
# "seconds" of the last answer line in $1; nan unless it is an answer.
last_seconds() {
    local line
    line=$(tail -n 1 "$1")
    case $line in *'"ok"'*) sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p' <<<"$line" | xargs printf '%.3f' ;; *) echo nan ;; esac
}

# One storm: build args…; prints "count rss_mb drop_mb newest superseded ok stopped".
storm() {
    local build=$1
    shift
    local out=$work/storm.out
    $pin "$build/bin/zafro-gif-invoke" "$@" >"$out" 2>/dev/null &
    local pid=$! start peak_n=0 peak_rss=0 low stopped=no n rss now
    start=$(memavailable)
    low=$start
    while kill -0 "$pid" 2>/dev/null; do
        read -r n rss < <(ps --ppid "$pid" -o rss=,comm= 2>/dev/null | awk '$2 == "ffmpeg" { n++; s += $1 } END { print n + 0, s + 0 }')
        now=$(memavailable)
        ((n > peak_n)) && peak_n=$n
        ((rss > peak_rss)) && peak_rss=$rss
        ((now < low)) && low=$now
        if ((now < guard_kb)); then
            stopped=yes
            pkill -KILL -P "$pid" 2>/dev/null || true
            kill -KILL "$pid" 2>/dev/null || true
        fi
        sleep 0.05
    done
    wait "$pid" 2>/dev/null || true
    printf '%s %s %s %s %s %s %s\n' "$peak_n" $((peak_rss / 1024)) $(((start - low) / 1024)) "$(last_seconds "$out")" \
        "$(grep -c '"superseded"' "$out" || true)" "$(grep -c '"ok"' "$out" || true)" "$stopped"
}

lone() {
    local build=$1 args=$2 times=() r
    for ((r = 0; r < reps; r++)); do
        $pin "$build/bin/zafro-gif-invoke" estimate_output_size "$args" --repeat 1 --every 0 >"$work/lone.out" 2>/dev/null || true
        times+=("$(last_seconds "$work/lone.out")")
    done
    median "${times[@]}"
}

for cores in all 2; do
    pin=""
    [ $cores = 2 ] && pin="taskset -c 0,1"
    for case in a b; do
        if [ $case = a ]; then
            args=$(options "$work/small240.mp4" 5 15 320)
            repeat=100 every=50 what="(a) 100 estimates 50 ms apart, 320x240, 10-s selection"
        else
            args=$(options "$work/noisy1080.mp4" 2 12 480)
            repeat=20 every=450 what="(b) 20 estimates 450 ms apart, 1080p, 10-s selection at 480 px"
        fi
        echo
        echo "== $what, $cores cores"
        printf '%-26s %6s %8s %9s %9s %9s %7s %5s %4s %7s\n' build peak rss_MB avail_MB newest lone ratio super ok stopped
        for build in "${builds[@]}"; do
            read -r n rss drop newest superseded ok stopped < <(storm "$build" estimate_output_size "$args" --repeat $repeat --every $every)
            l=$(lone "$build" "$args")
            printf '%-26s %6s %8s %9s %8ss %8ss %7s %5s %4s %7s\n' "$(label "$build")" "$n" "$rss" "$drop" "$newest" "$l" \
                "$(ratio "$newest" "$l")" "$superseded" "$ok" "$stopped"
        done
    done
done
echo
echo "temporary files left by the driver: $(find "$TMPDIR" -name 'zafro-gif-*' -type f | wc -l)"
