#!/usr/bin/env bash
# Our encoder's export (a quality given) against bare FFmpeg's one run and against today's export (no
# quality: the one run, or the parallel form on four cores or more), side by side in one run, after a
# build in build/: 15 s of 1080p → 480 px at 15 i/s, REPS times (default 3) interleaved; medians of wall
# time, the speed-ups (theirs ÷ ours) and the largest process's peak RSS. Core lists TWO and EIGHT
# (taskset -c; by default 10,11 and 2-9); CORES="2 8" chooses the sets. QUALITY (default 90) and DITHER (default auto) for ours.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
reps=${REPS:-3}
two_cores=${TWO:-10,11}
eight_cores=${EIGHT:-2-9}
quality=${QUALITY:-90}
dither=${DITHER:-auto}
bench_binaries
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
bench_work zafro-bench-engine
bench_recorder "$bin/zafro-gif-invoke"

echo "generating the clip…"
ff -f lavfi -i "mandelbrot=size=1920x1080:rate=30,hue=H=t*0.2" -t 16 -vf noise=alls=6:allf=t -c:v libx264 \
    -preset veryfast -pix_fmt yuv420p "$work/1080p.mp4"

options() { # output [quality] [dither]
    local extra=""
    [ -n "${2:-}" ] && extra=",\"quality\":$2"
    printf '{"options":{"input":"%s","output":"%s","format":"gif","start":0.5,"end":15.5,"fps":15,"width":480,"loopCount":0,"colors":256,"dither":"%s"%s}}' \
        "$work/1080p.mp4" "$1" "${3:-sierra2_4a}" "$extra"
}
measure() {
    local report
    report=$({ /usr/bin/time -v "$@" 2>&1 >/dev/null; } 2>&1 | grep -E 'Elapsed|Maximum resident')
    awk '/Maximum resident/ { kb = $NF } /Elapsed/ { n = split($NF, t, ":"); s = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
         END { printf "%.2f %.0f\n", s, kb / 1024 }' <<<"$report"
}

# The one run's list, as the driver builds it on one core.
taskset -c "${two_cores%%,*}" "$work/recorder/zafro-gif-invoke" export_animation "$(options "$work/out/r.gif")" \
    >/dev/null 2>&1 || true
recorded=$(grep -lz -- '-filter_complex' "$work/recorder"/args.* | head -1)
[ -n "$recorded" ] || { echo "no one-run list recorded" >&2; exit 1; }
mapfile -d '' -t one_run <"$recorded"
one_run[${#one_run[@]} - 1]=$work/out/bare.gif

printf '%-6s %9s %9s %9s %9s %9s %8s %8s %8s\n' cores bare today ours "bare÷ours" "today÷ours" "MB bare" "MB today" "MB ours"
for set in ${CORES:-2 8}; do
    pin=(taskset -c "$two_cores")
    [ $set = 8 ] && pin=(taskset -c "$eight_cores")
    bare=() today=() ours=()
    for ((rep = 0; rep < reps; rep++)); do
        read -r s mb_bare < <(measure "${pin[@]}" "$bin/ffmpeg" "${one_run[@]}")
        bare+=("$s")
        read -r s mb_today < <(measure "${pin[@]}" "$bin/zafro-gif-invoke" export_animation "$(options "$work/out/today.gif")")
        today+=("$s")
        read -r s mb_ours < <(measure "${pin[@]}" "$bin/zafro-gif-invoke" export_animation \
            "$(options "$work/out/ours.gif" "$quality" "$dither")")
        ours+=("$s")
    done
    b=$(median "${bare[@]}") t=$(median "${today[@]}") o=$(median "${ours[@]}")
    printf '%-6s %8ss %8ss %8ss %8s× %8s× %8s %8s %8s\n' "$set" "$b" "$t" "$o" "$(ratio "$b" "$o")" "$(ratio "$t" "$o")" \
        "$mb_bare" "$mb_today" "$mb_ours"
done
echo "bytes: bare $(stat -c %s "$work/out/bare.gif"), today $(stat -c %s "$work/out/today.gif"), ours $(stat -c %s "$work/out/ours.gif")"
