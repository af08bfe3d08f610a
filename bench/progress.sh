#!/usr/bin/env bash
# The price of the analysis stage's progress: a palette export through zafro-gif-invoke (FFmpeg with
# -debug_ts, every stamp line read) vs bare ffmpeg with the same arguments, and vs the same arguments
# without -debug_ts; on all cores and on two (taskset -c 0,1). Median of REPS (default 3), interleaved.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
reps=${REPS:-3}
bench_binaries

bench_work
bench_recorder "$bin/zafro-gif-invoke"

echo "generating the clip…"
"$bin/ffmpeg" -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=20 \
    -f lavfi -i sine=duration=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"


echo
echo "== palette export, 20 s 1280x720 at 640 px 15 fps (median of $reps)"
printf '%-22s %-8s %10s %12s %12s %10s %10s\n' setting cores ours "bare stamps" "bare plain" ours/plain stamps/plain
for setting in gif apng-palette; do
    case $setting in
    gif) format=gif extra="" ext=gif ;;
    apng-palette) format=apng extra=',"apngPalette":true' ext=png ;;
    esac
    out=$work/out/export.$ext
    json=$(printf '{"options":{"input":"%s","format":"%s","start":0,"end":20,"fps":15,"width":640,"loopCount":0,"colors":256,"dither":"bayer","output":"%s"%s}}' \
        "$work/clip.mp4" "$format" "$out" "$extra")
    rm -f "$work/recorder"/args.*
    "$work/recorder/zafro-gif-invoke" export_animation "$json" >/dev/null 2>&1 || true
    # The export's own run (a look at the input's size may come before it).
    mapfile -d '' -t stamped < <(cat $(grep -l -- -debug_ts "$work/recorder"/args.*))
    plain=()
    for a in "${stamped[@]}"; do [ "$a" = -debug_ts ] || plain+=("$a"); done
    [ ${#plain[@]} -lt ${#stamped[@]} ] || { echo "the export did not ask for -debug_ts" >&2; exit 1; }
    for cores in all 2; do
        pin=()
        [ $cores = 2 ] && pin=(taskset -c 0,1)
        ours=() bare=() base=()
        for ((r = 0; r < reps; r++)); do
            ours+=("$(seconds "${pin[@]}" "$bin/zafro-gif-invoke" export_animation "$json")")
            bare+=("$(seconds "${pin[@]}" "$bin/ffmpeg" "${stamped[@]}")")
            base+=("$(seconds "${pin[@]}" "$bin/ffmpeg" "${plain[@]}")")
        done
        o=$(median "${ours[@]}") b=$(median "${bare[@]}") p=$(median "${base[@]}")
        printf '%-22s %-8s %9ss %11ss %11ss %10s %10s\n' "$setting" "$cores" "$o" "$b" "$p" "$(ratio "$o" "$p")" \
            "$(ratio "$b" "$p")"
    done
done
