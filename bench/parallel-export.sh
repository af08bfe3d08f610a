#!/usr/bin/env bash
# The parallel GIF and APNG export against the one run, side by side in one run (after a build in build/):
# each case is exported through zafro-gif-invoke (which takes the parallel form where it pays) and by bare
# ffmpeg running the one-run argument list the driver builds for it, interleaved, REPS times (default 3);
# medians of wall time, the speed-up (one run ÷ ours), the largest single process's peak RSS, and whether
# the decoded frames are the same. On all cores, on 8 and on 2: the core lists ALL, EIGHT and TWO
# (taskset -c; by default 2-14, 2-9 and 10,11, leaving cores 0 and 1 to other work).
# FULL=1 adds the long 720p case; ONLY=gif or ONLY=apng keeps that format's cases; ROWS="label clip start
# end fps width look;…" replaces the cases; SETS="all 8 4 2" chooses the core counts (4: FOUR, 2-5).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
reps=${REPS:-3}
all_cores=${ALL:-2-14}
eight_cores=${EIGHT:-2-9}
two_cores=${TWO:-10,11}
four_cores=${FOUR:-2-5}
bench_binaries
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
bench_work zafro-bench-parallel
bench_recorder "$bin/zafro-gif-invoke"

echo "generating clips…"
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=16 -vf noise=alls=10:allf=t+u -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p "$work/1080p.mp4"
[ "${FULL:-0}" = 1 ] && ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=56 -vf noise=alls=10:allf=t+u \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/720p.mp4"

# label clip start end fps width look (a GIF dither, or apng-full / apng-palette)
cases=()
[ "${ONLY:-gif}" != apng ] && cases+=(
    "1080p-15s-480px-15fps-bayer 1080p.mp4 0.5 15.5 15 480 bayer"
    "1080p-15s-480px-15fps-sierra2_4a 1080p.mp4 0.5 15.5 15 480 sierra2_4a"
    "1080p-6s-1280px-30fps-bayer 1080p.mp4 2 8 30 1280 bayer"
)
[ "${FULL:-0}" = 1 ] && [ "${ONLY:-gif}" != apng ] && cases+=("720p-55s-480px-30fps-bayer 720p.mp4 0 55 30 480 bayer")
[ "${ONLY:-apng}" != gif ] && cases+=(
    "apng-1080p-15s-480px-15fps-full 1080p.mp4 0.5 15.5 15 480 apng-full"
    "apng-1080p-15s-480px-15fps-palette 1080p.mp4 0.5 15.5 15 480 apng-palette"
    "apng-1080p-6s-1280px-30fps-full 1080p.mp4 2 8 30 1280 apng-full"
)
if [ -n "${ROWS:-}" ]; then
    IFS=';' read -r -a cases <<<"$ROWS"
fi


options() { # clip start end fps width look output
    local format=gif dither=$6 palette=false
    case $6 in apng-full) format=apng dither=none ;; apng-palette) format=apng dither=none palette=true ;; esac
    printf '{"options":{"input":"%s","output":"%s","format":"%s","start":%s,"end":%s,"fps":%s,"width":%s,"loopCount":0,"colors":256,"dither":"%s","apngPalette":%s}}' \
        "$work/$1" "$7" "$format" "$2" "$3" "$4" "$5" "$dither" "$palette"
}
# "seconds peak-MB" of one command.
measure() {
    local report
    report=$({ /usr/bin/time -v "$@" 2>&1 >/dev/null; } 2>&1 | grep -E 'Elapsed|Maximum resident')
    awk '/Maximum resident/ { kb = $NF } /Elapsed/ { n = split($NF, t, ":"); s = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
         END { printf "%.2f %.0f\n", s, kb / 1024 }' <<<"$report"
}
frames() { "$bin/ffmpeg" -v error -i "$1" -f framemd5 -pix_fmt rgba - | grep -v '^#'; }

printf '%-36s %-6s %9s %9s %8s %9s %9s %s\n' case cores "one run" ours speed-up "MB one" "MB ours" frames
for row in "${cases[@]}"; do
    read -r label clip start end fps width dither <<<"$row"
    ext=gif
    [[ $dither == apng-* ]] && ext=png
    # The recorder stands in for ffmpeg: on one core the export never takes the parallel form, so its
    # list is the one run's.
    rm -f "$work/recorder"/args.*
    taskset -c "${two_cores%%,*}" "$work/recorder/zafro-gif-invoke" export_animation \
        "$(options "$clip" "$start" "$end" "$fps" "$width" "$dither" "$work/out/recorded.$ext")" >/dev/null 2>&1 || true
    recorded=$(grep -lz -- '-filter_complex' "$work/recorder"/args.* | head -1)
    [ -n "$recorded" ] || { echo "no one-run list recorded" >&2; exit 1; }
    mapfile -d '' -t one_run <"$recorded"
    for cores in ${SETS:-all 8 2}; do
        pin=()
        [ $cores = all ] && pin=(taskset -c "$all_cores")
        [ $cores = 8 ] && pin=(taskset -c "$eight_cores")
        [ $cores = 4 ] && pin=(taskset -c "$four_cores")
        [ $cores = 2 ] && pin=(taskset -c "$two_cores")
        t_one=()
        t_ours=()
        for ((rep = 0; rep < reps; rep++)); do
            args=("${one_run[@]}")
            args[${#args[@]} - 1]=$work/out/one.$ext
            read -r s mb_one < <(measure "${pin[@]}" "$bin/ffmpeg" "${args[@]}")
            t_one+=("$s")
            read -r s mb_ours < <(measure "${pin[@]}" "$bin/zafro-gif-invoke" export_animation \
                "$(options "$clip" "$start" "$end" "$fps" "$width" "$dither" "$work/out/ours.$ext")")
            t_ours+=("$s")
        done
        one=$(median "${t_one[@]}")
        ours=$(median "${t_ours[@]}")
        if cmp -s <(frames "$work/out/one.$ext") <(frames "$work/out/ours.$ext"); then same=identical; else same=differ; fi
        printf '%-36s %-6s %8ss %8ss %8s %9s %9s %s\n' "$label" "$cores" "$one" "$ours" \
            "$(awk -v a="$one" -v b="$ours" 'BEGIN { printf "%.2f×", a / b }')" "$mb_one" "$mb_ours" "$same"
    done
done
