#!/usr/bin/env bash
# Driver benchmarks, measured side by side in one run (after a build in build/):
#   export through zafro-gif-invoke vs bare ffmpeg with the same arguments,
#   sampled estimate vs one 1-second excerpt and vs the full export,
#   preview vs a bare single-frame ffmpeg run,
#   estimate accuracy (estimate / real export size) over a few clips and settings.
# REPS (default 3) runs of each timed command, interleaved; the median is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
# BUILD names another build folder (default build).
reps=${REPS:-3}
bench_binaries

bench_work
bench_recorder "$bin/zafro-gif-invoke"

echo "generating clips…"
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=15 -vf noise=alls=20:allf=t+u \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/noisy1080.mp4" &
ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=15 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/clean720.mp4" &
ff -f lavfi -i "life=s=320x180:mold=10:r=30:ratio=0.1:death_color=#C83232:life_color=#00ff00,scale=1280:720:flags=neighbor" \
    -t 15 -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/life720.mp4" &
wait


# options JSON: input format start end fps width [extra JSON members]
options() {
    printf '{"input":"%s","format":"%s","start":%s,"end":%s,"fps":%s,"width":%s,"loopCount":0,"colors":%s,"dither":"%s"%s}' \
        "$1" "$2" "$3" "$4" "$5" "$6" "${7:-256}" "${8:-sierra2_4a}" "${9:-}"
}

# The argument lists the driver gives ffmpeg for one command, recorded by the stand-in.
record() {
    rm -f "$work/recorder"/args.*
    "$work/recorder/zafro-gif-invoke" "$@" >/dev/null 2>&1 || true
}
# Loads the recorded list whose "-ss" value is $1 and which has (1) or lacks (0) "-frames:v", into `args`.
load_args() {
    local file
    for file in "$work/recorder"/args.*; do
        mapfile -d '' -t args <"$file"
        local ss="" single=0 i
        for ((i = 0; i < ${#args[@]}; i++)); do
            [ "${args[i]}" = -ss ] && ss=${args[i + 1]}
            [ "${args[i]}" = -frames:v ] && single=1
        done
        if [ "$ss" = "$1" ] && [ "$single" = "$2" ]; then return 0; fi
    done
    echo "no recorded run with -ss $1" >&2
    exit 1
}
# The six recorded excerpt runs of an estimate, bare and all at once (what the machine allows).
six_bare_excerpts() {
    local file n=0
    for file in "$work/recorder"/args.*; do
        local list
        mapfile -d '' -t list <"$file"
        list[${#list[@]} - 1]=$work/out/six-$((n++)).${list[${#list[@]} - 1]##*.}
        "$bin/ffmpeg" "${list[@]}" >/dev/null 2>&1 &
    done
    wait
}
# Replaces the last argument (the output path) of `args`.
retarget() { args[${#args[@]} - 1]=$1; }

clip=$work/noisy1080.mp4
echo
echo "== driver overhead: export through zafro-gif-invoke vs bare ffmpeg (1080p30 with noise, 10 s, 480 px, 15 fps; median of $reps)"
printf '%-28s %10s %10s %8s\n' setting driver bare ratio
for setting in "gif" "apng"; do
    out=$work/out/export.$([ $setting = gif ] && echo gif || echo png)
    opts=$(options "$clip" "$setting" 2 12 15 480)
    json="{\"options\":${opts%\}},\"output\":\"$out\"}}"
    record export_animation "$json"
    load_args 2.000 0
    ours=() bare=()
    for ((r = 0; r < reps; r++)); do
        ours+=("$(seconds "$bin/zafro-gif-invoke" export_animation "$json")")
        bare+=("$(seconds "$bin/ffmpeg" "${args[@]}")")
    done
    o=$(median "${ours[@]}")
    b=$(median "${bare[@]}")
    printf '%-28s %9ss %9ss %8s\n' "$setting" "$o" "$b" "$(ratio "$o" "$b")"
    eval "export_$setting=$o"
done

echo
echo "== sampled estimate (10 s selection) vs one 1-second excerpt run and vs the full export (median of $reps)"
printf '%-10s %10s %10s %10s %10s %12s %12s %12s\n' setting estimate excerpt "6 bare ||" export "est/excerpt" \
    "est/6 bare" "est/export"
for setting in "gif" "apng"; do
    opts=$(options "$clip" "$setting" 2 12 15 480)
    record estimate_output_size "{\"options\":$opts}"
    load_args 2.000 0
    retarget "$work/out/excerpt.$([ $setting = gif ] && echo gif || echo png)"
    est=() one=() six=()
    for ((r = 0; r < reps; r++)); do
        est+=("$(seconds "$bin/zafro-gif-invoke" estimate_output_size "{\"options\":$opts}")")
        one+=("$(seconds "$bin/ffmpeg" "${args[@]}")")
        six+=("$(seconds six_bare_excerpts)")
    done
    e=$(median "${est[@]}")
    x=$(median "${one[@]}")
    p=$(median "${six[@]}")
    full_var=export_$setting
    printf '%-10s %9ss %9ss %9ss %9ss %12s %12s %12s\n' "$setting" "$e" "$x" "$p" "${!full_var}" "$(ratio "$e" "$x")" \
        "$(ratio "$e" "$p")" "$(ratio "$e" "${!full_var}")"
done

echo
echo "== preview through zafro-gif-invoke vs a bare single-frame ffmpeg run (at 7.3 s; median of $reps)"
printf '%-10s %10s %10s %8s\n' setting driver bare ratio
for setting in "gif" "apng"; do
    opts=$(options "$clip" "$setting" 2 12 15 480)
    json="{\"options\":$opts,\"time\":7.3}"
    record render_preview_frame "$json"
    load_args 7.300 1
    retarget "$work/out/frame.$([ $setting = gif ] && echo gif || echo png)"
    ours=() bare=()
    for ((r = 0; r < reps; r++)); do
        ours+=("$(seconds "$bin/zafro-gif-invoke" render_preview_frame "$json")")
        bare+=("$(seconds "$bin/ffmpeg" "${args[@]}")")
    done
    o=$(median "${ours[@]}")
    b=$(median "${bare[@]}")
    printf '%-10s %9ss %9ss %8s\n' "$setting" "$o" "$b" "$(ratio "$o" "$b")"
done

echo
echo "== estimate accuracy: estimate / size of the real export (10 s selections from 2 s, 15 fps)"
printf '%-16s %-22s %12s %12s %8s\n' clip setting estimate real ratio
for name in noisy1080 clean720 life720; do
    for setting in "gif sierra2_4a" "gif bayer" "apng full" "apng palette"; do
        set -- $setting
        case $setting in
        "gif sierra2_4a") opts=$(options "$work/$name.mp4" gif 2 12 15 480 256 sierra2_4a) ;;
        "gif bayer") opts=$(options "$work/$name.mp4" gif 2 12 15 480 64 bayer) ;;
        "apng full") opts=$(options "$work/$name.mp4" apng 2 12 15 480) ;;
        "apng palette") opts=$(options "$work/$name.mp4" apng 2 12 15 480 256 sierra2_4a ',"apngPalette":true') ;;
        esac
        out=$work/out/accuracy.$([ "$1" = gif ] && echo gif || echo png)
        estimate=$("$bin/zafro-gif-invoke" estimate_output_size "{\"options\":$opts}" | sed -n 's/^{"ok":\([0-9]*\)}$/\1/p')
        real=$("$bin/zafro-gif-invoke" export_animation "{\"options\":${opts%\}},\"output\":\"$out\"}}" | sed -n 's/^{"ok":\([0-9]*\)}$/\1/p')
        if [ -z "$estimate" ] || [ -z "$real" ]; then
            printf '%-16s %-22s %12s\n' "$name" "$setting" "failed"
            continue
        fi
        printf '%-16s %-22s %12s %12s %8s\n' "$name" "$setting" "$estimate" "$real" "$(ratio "$estimate" "$real")"
    done
done

left=$(find "$TMPDIR" -name 'zafro-gif-*' | wc -l)
echo
echo "temporary files left by the driver: $left"
