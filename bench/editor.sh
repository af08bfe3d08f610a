#!/usr/bin/env bash
# Editor benchmarks, measured side by side in one run (after a build in build/), on all cores and on two
# (taskset -c 0,1):
#   the thumbnail strip (each picture the frame at its own time) of a one-minute 1080p clip and of a 20-s one
#   with a keyframe every 250 frames, through zafro-gif-invoke vs bare ffmpeg running the keyframes-only
#   strip (the driver's own way when the keyframes cannot be listed): the ratio is the exact strip's cost,
#   the animated preview (two seconds at the playhead) through zafro-gif-invoke vs bare ffmpeg,
# each bare run replaying exactly the argument list the driver gives ffmpeg.
# REPS (default 5) runs of each timed command, interleaved; the median is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
reps=${REPS:-5}
bench_binaries

bench_work
bench_recorder "$bin/zafro-gif-invoke"

echo "generating one-minute 1080p30 clips (one keyframe a second, as phones write): clean, and with grain…"
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 \
    -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p "$work/clean1080.mp4" &
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 -vf noise=alls=12:allf=t+u \
    -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p "$work/grain1080.mp4" &
ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -c:v libx264 -preset veryfast -g 250 \
    -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p "$work/gop250.mp4" &
wait
clip=$work/grain1080.mp4


# The argument list of the last ffmpeg run the driver makes for a command, recorded by the stand-in, into
# `args`, its output moved to $1 (the stand-in prints no keyframes, so the strip's last run is the
# keyframes-only one).
record() {
    local out=$1
    shift
    rm -f "$work/recorder"/args.*
    "$work/recorder/zafro-gif-invoke" "$@" >/dev/null 2>&1 || true
    local files
    mapfile -t files < <(ls -tr "$work/recorder"/args.*)
    [ ${#files[@]} -ge 1 ] || { echo "expected an ffmpeg run" >&2; exit 1; }
    mapfile -d '' -t args <"${files[-1]}"
    args[${#args[@]} - 1]=$out
}

# compare LABEL COMMAND JSON OUT: ours vs bare, all cores and two.
compare() {
    local label=$1 command=$2 json=$3 out=$4 cores o b
    record "$out" "$command" "$json"
    for cores in all 2; do
        local pin=()
        [ $cores = 2 ] && pin=(taskset -c 0,1)
        local ours=() bare=() r
        for ((r = 0; r < reps; r++)); do
            # A fresh process each time: the strip is made once per video within one process.
            ours+=("$(seconds "${pin[@]}" "$bin/zafro-gif-invoke" "$command" "$json")")
            bare+=("$(seconds "${pin[@]}" "$bin/ffmpeg" "${args[@]}")")
        done
        o=$(median "${ours[@]}")
        b=$(median "${bare[@]}")
        printf '%-30s %-6s %9ss %9ss %8s\n' "$label" "$cores" "$o" "$b" "$(ratio "$o" "$b")"
    done
}

echo
echo "== through zafro-gif-invoke vs bare ffmpeg with the same arguments (median of $reps)"
printf '%-30s %-6s %10s %10s %8s\n' command cores driver bare ratio
for name in clean grain; do
    for strip in "20 80" "40 72"; do
        set -- $strip
        compare "thumbnails $name $1 × $2 px" render_thumbnails \
            "{\"path\":\"$work/$name""1080.mp4\",\"duration\":60,\"count\":$1,\"height\":$2}" "$work/out/strip.png"
    done
done
compare "thumbnails gop250 14 × 36 px" render_thumbnails \
    "{\"path\":\"$work/gop250.mp4\",\"duration\":20,\"count\":14,\"height\":36}" "$work/out/strip.png"
for setting in gif apng; do
    opts="{\"input\":\"$clip\",\"format\":\"$setting\",\"start\":5,\"end\":40,\"fps\":15,\"width\":480,\"loopCount\":0,\"colors\":256,\"dither\":\"sierra2_4a\"}"
    compare "render_animated_preview $setting" render_animated_preview "{\"options\":$opts,\"time\":21.4}" \
        "$work/out/preview.$([ $setting = gif ] && echo gif || echo png)"
done

left=$(find "$TMPDIR" -name 'zafro-gif-*' | wc -l)
echo
echo "temporary files left by the driver: $left"
