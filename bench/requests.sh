#!/usr/bin/env bash
# Size estimates and rendered frames, each a ratio measured side by side in one run, on all cores and on
# two (`taskset -c 0,1`), on the bench clip and on one with a 2-s keyframe interval:
#   (a) a sampled estimate / three bare 1-s excerpt runs with the same arguments started together,
#   (b) the last of five estimates started 0.6 s apart / a lone estimate,
#   (c) the last of five rendered frames started 0.25 s apart / a lone one.
# BUILDS (default "build") lists build folders to compare; their runs are interleaved, so each build sees
# the same machine load. REPS (default 3) runs of each timed command; the median is reported.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
source bench/lib.sh
read -r -a builds <<<"${BUILDS:-build}"
reps=${REPS:-3}
for build in "${builds[@]}"; do
    [ -x "$build/bin/zafro-gif-invoke" ] && [ -x "$build/bin/ffmpeg" ] || { echo "build first: $build" >&2; exit 1; }
done
ffmpeg=${builds[0]}/bin/ffmpeg

bench_work
bench_recorder "${builds[0]}/bin/zafro-gif-invoke"

echo "generating clips…"
# The bench clip (x264's default keyframe interval, 250 frames) and the same with a keyframe every 2 s.
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=15 -vf noise=alls=20:allf=t+u \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/noisy1080.mp4" &
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=15 -vf noise=alls=20:allf=t+u \
    -c:v libx264 -preset veryfast -g 60 -keyint_min 60 -pix_fmt yuv420p "$work/key2s1080.mp4" &
wait

# A build folder as "worktree/folder".
label() { local full; full=$(realpath "$1"); echo "$(basename "$(dirname "$full")")/$(basename "$full")"; }

# options JSON: input format start end fps width [extra JSON members]
options() {
    printf '{"input":"%s","format":"%s","start":%s,"end":%s,"fps":%s,"width":%s,"loopCount":0,"colors":256,"dither":"sierra2_4a"%s}' \
        "$1" "$2" "$3" "$4" "$5" "$6" "${7:-}"
}
extension() { [ "$1" = gif ] && echo gif || echo png; }

# The argument list the driver gives ffmpeg to encode `options` from $2 for one second: the export's own
# list for that window (build_ffmpeg_args), recorded by the stand-in, less the progress pair.
excerpt_args() {
    local opts=$1 position=$2 file
    opts=$(sed -e "s/\"start\":[^,]*/\"start\":$position/" -e "s/\"end\":[^,]*/\"end\":$(awk -v p="$position" 'BEGIN { print p + 1 }')/" <<<"$opts")
    rm -f "$work/recorder"/args.*
    "$work/recorder/zafro-gif-invoke" export_animation "{\"options\":${opts%\}},\"output\":\"$3\"}}" >/dev/null 2>&1 || true
    for file in "$work/recorder"/args.*; do
        mapfile -d '' -t list <"$file"
    done
    local kept=() i
    for ((i = 0; i < ${#list[@]}; i++)); do
        if [ "${list[i]}" = -progress ]; then i=$((i + 1)); continue; fi
        kept+=("${list[i]}")
    done
    printf '%s\0' "${kept[@]}"
}

# The three bare excerpt runs of a sampled estimate, started together: $1 the file of their lists.
three_bare_excerpts() {
    local n
    for n in 0 1 2; do
        mapfile -d '' -t list <"$1.$n"
        $pin "$ffmpeg" "${list[@]}" >/dev/null 2>&1 &
    done
    wait
}

# "seconds" of the last answer of `zafro-gif-invoke COMMAND JSON --repeat N --every MS`.
last_answer() {
    local build=$1
    shift
    local out
    out=$($pin "$build/bin/zafro-gif-invoke" "$@" 2>/dev/null | tail -n 1)
    case $out in *'"ok"'*) ;; *) echo "failed: $out" >&2; echo nan; return ;; esac
    printf "%.3f" "$(sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p' <<<"$out")"
}

for cores in all 2; do
    pin=""
    [ $cores = 2 ] && pin="taskset -c 0,1"
    for clip in noisy1080 key2s1080; do
        input=$work/$clip.mp4
        echo
        echo "== $clip.mp4, $cores cores (10-s selection from 2 s, 480 px, 15 fps; median of $reps)"
        printf '%-34s %-14s %10s %10s %8s\n' measure build ours reference ratio
        for setting in gif apng; do
            opts=$(options "$input" "$setting" 2 12 15 480)
            for n in 0 1 2; do
                position=$(awk -v i=$n 'BEGIN { printf "%g", 2 + i * ((12 - 1) - 2) * 0.5 }')
                excerpt_args "$opts" "$position" "$work/out/bare-$n.$(extension $setting)" >"$work/bare.$n"
            done
            declare -A est=() bare=()
            for ((r = 0; r < reps; r++)); do
                for build in "${builds[@]}"; do
                    est[$build]+=" $(last_answer "$build" estimate_output_size "{\"options\":$opts}" --repeat 1 --every 0)"
                    bare[$build]+=" $(seconds three_bare_excerpts "$work/bare")"
                done
            done
            for build in "${builds[@]}"; do
                e=$(median ${est[$build]})
                b=$(median ${bare[$build]})
                printf '%-34s %-14s %9ss %9ss %8s\n' "(a) $setting estimate / 3 bare" "$(label "$build")" "$e" "$b" "$(ratio "$e" "$b")"
            done
        done
        opts=$(options "$input" gif 2 12 15 480)
        declare -A lone=() last=()
        for ((r = 0; r < reps; r++)); do
            for build in "${builds[@]}"; do
                lone[$build]+=" $(last_answer "$build" estimate_output_size "{\"options\":$opts}" --repeat 1 --every 0)"
                last[$build]+=" $(last_answer "$build" estimate_output_size "{\"options\":$opts}" --repeat 5 --every 600)"
            done
        done
        for build in "${builds[@]}"; do
            l=$(median ${lone[$build]})
            x=$(median ${last[$build]})
            printf '%-34s %-14s %9ss %9ss %8s\n' "(b) gif 5th of 5 estimates / lone" "$(label "$build")" "$x" "$l" "$(ratio "$x" "$l")"
        done
        json="{\"options\":$opts,\"time\":7.3}"
        lone=() last=()
        for ((r = 0; r < reps; r++)); do
            for build in "${builds[@]}"; do
                lone[$build]+=" $(last_answer "$build" render_preview_frame "$json" --repeat 1 --every 0)"
                last[$build]+=" $(last_answer "$build" render_preview_frame "$json" --repeat 5 --every 250)"
            done
        done
        for build in "${builds[@]}"; do
            l=$(median ${lone[$build]})
            x=$(median ${last[$build]})
            printf '%-34s %-14s %9ss %9ss %8s\n' "(c) gif 5th of 5 frames / lone" "$(label "$build")" "$x" "$l" "$(ratio "$x" "$l")"
        done
    done
done

left=$(find "$TMPDIR" -name 'zafro-gif-*' | wc -l)
echo
echo "temporary files left by the driver: $left"
