#!/usr/bin/env bash
# Memory of a long palette export, measured side by side in one run (after a build in build/): a 30-s
# (or LENGTH seconds), 1280-px, 30-fps GIF through zafro-gif-invoke (above the memory budget: palette
# pass + mapping pass) against bare ffmpeg running the same two recorded argument lists, and against bare
# ffmpeg running the one-pass graph. Peak RSS from /usr/bin/time -v (for the command host: its largest
# child, an ffmpeg), wall time on all cores and on two (taskset -c 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_binaries
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

bench_work zafro-bench-memory
mkdir -p "$work/one" "$work/two"
# Two stand-ins: one that answers no probe (the export then keeps the one pass), one that lets the
# probe through to the real ffmpeg (the export then sees the frame size and splits the passes).
for kind in one two; do
    cp "$bin/zafro-gif-invoke" "$work/$kind/"
    {
        echo '#!/usr/bin/env bash'
        if [ $kind = two ]; then
            echo "[ \$# = 3 ] && [ \"\$2\" = -i ] && exec '$bin/ffmpeg' \"\$@\""
        else
            echo '[ $# = 3 ] && [ "$2" = -i ] && exit 1'
        fi
        echo 'printf "%s\0" "$@" >"$(dirname "$0")/args.$$"'
    } >"$work/$kind/ffmpeg"
    chmod +x "$work/$kind/ffmpeg"
done

echo "generating a ${LENGTH:-30}-s 1280x720 30-fps clip…"
"$bin/ffmpeg" -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=${LENGTH:-30} \
    -vf noise=alls=12:allf=t+u -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/clip.mp4"

out=$work/out/export.gif
json=$(printf '{"options":{"input":"%s","output":"%s","format":"gif","start":0,"end":%s,"fps":30,"width":1280,"loopCount":0,"colors":256,"dither":"sierra2_4a"}}' \
    "$work/clip.mp4" "$out" "${LENGTH:-30}")
for kind in one two; do "$work/$kind/zafro-gif-invoke" export_animation "$json" >/dev/null 2>&1 || true; done
# Recorded lists, in the order they ran; the output (last argument) goes to a fresh path per run.
lists() { ls -tr "$work/$1"/args.*; }
mapfile -t one_list < <(lists one)
mapfile -t two_lists < <(lists two)
[ ${#one_list[@]} = 1 ] && [ ${#two_lists[@]} = 2 ] || { echo "unexpected recordings" >&2; exit 1; }
grep -qz palettegen "${two_lists[0]}" && grep -qz '\[1:v\]paletteuse' "${two_lists[1]}" || { echo "not two passes" >&2; exit 1; }

# Runs a recorded list with the real ffmpeg; pass 2 reads the palette pass 1 wrote.
run_list() {
    local file=$1 target=$2
    mapfile -d '' -t args <"$file"
    args[${#args[@]} - 1]=$target
    "$bin/ffmpeg" "${args[@]}" >/dev/null 2>&1
}
bare_one() { run_list "${one_list[0]}" "$work/out/bare-one.gif"; }
bare_two() {
    mapfile -d '' -t first <"${two_lists[1]}"
    local palette
    for ((i = 0; i < ${#first[@]}; i++)); do [ "${first[i]}" = -i ] && palette=${first[i + 1]}; done
    run_list "${two_lists[0]}" "$palette"
    run_list "${two_lists[1]}" "$work/out/bare-two.gif"
    rm -f "$palette"
}
ours() { "$bin/zafro-gif-invoke" export_animation "$json" >/dev/null; }

# "seconds peak-MB" of one command.
measure() {
    local report
    report=$( { /usr/bin/time -v "$@" 2>&1 >/dev/null; } 2>&1 | grep -E 'Elapsed|Maximum resident' )
    awk '/Maximum resident/ { kb = $NF } /Elapsed/ { n = split($NF, t, ":"); s = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
         END { printf "%.2f %.0f\n", s, kb / 1024 }' <<<"$report"
}
export -f run_list bare_one bare_two ours
export bin work json
declare -p one_list two_lists >"$work/lists.sh"

echo
printf '%-10s %-34s %10s %12s\n' cores command wall "peak RSS"
for cores in all 2; do
    pin=()
    [ $cores = 2 ] && pin=(taskset -c 0,1)
    for name in ours bare_two bare_one; do
        read -r s mb < <(measure "${pin[@]}" bash -c "source '$work/lists.sh'; $name")
        printf '%-10s %-34s %9ss %9s MB\n' "$cores" "$name" "$s" "$mb"
        eval "t_${name}_${cores/all/a}=$s"
    done
    cmp -s "$out" "$work/out/bare-one.gif" && same=identical || same=DIFFERENT
    echo "$cores: ours ÷ bare two passes $(awk -v a="$(eval echo \$t_ours_${cores/all/a})" -v b="$(eval echo \$t_bare_two_${cores/all/a})" 'BEGIN{printf "%.2f", a/b}')," \
        "two passes ÷ one pass $(awk -v a="$(eval echo \$t_bare_two_${cores/all/a})" -v b="$(eval echo \$t_bare_one_${cores/all/a})" 'BEGIN{printf "%.2f", a/b}');" \
        "our file vs the one pass: $same"
done
