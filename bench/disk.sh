#!/usr/bin/env bash
# The export onto small disks (root: tmpfs and ext4 loop mounts made here), measured side by side in one run:
#   (a) too little room: a destination holding "OLD" on a disk with 6 KiB less room than the file needs:
#       the answer, whether "OLD" survived, and what was left beside it;
#   (b) the cost of checking and flushing the finished file: an export onto a roomy disk of the same kind
#       through zafro-gif-invoke / bare ffmpeg with the same arguments, on all cores and on two
#       (`taskset -c 0,1`).
# REPS (default 3) runs of each timed command, interleaved; the median is reported.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
source bench/lib.sh
reps=${REPS:-3}
bench_binaries
[ "$(id -u)" = 0 ] || { echo "disk bench: needs root to mount small disks" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zafro-bench.XXXXXX")
mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/out"
bench_recorder "$bin/zafro-gif-invoke"

echo "generating the clip…"
ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/clip.mp4"

options() {
    printf '{"input":"%s","format":"%s","start":0,"end":%s,"fps":15,"width":%s,"loopCount":0,"colors":256,"dither":"sierra2_4a","output":"%s"}' \
        "$1" "$2" "$3" "$4" "$5"
}
# A disk of kind $1 and $2 KiB at $3.
mount_disk() {
    mkdir -p "$3"
    if [ "$1" = tmpfs ]; then
        mount -t tmpfs -o size="$2k" tmpfs "$3"
    else
        truncate -s "$2k" "$3.img"
        mkfs.ext4 -q -F -m 0 "$3.img"
        mount -o loop "$3.img" "$3"
    fi
    mounts+=("$3")
}
available() { df -k --output=avail "$1" | tail -1 | tr -d ' '; }
# Leaves $2 bytes of room on the disk at $1.
fill_to() {
    local room=$(( $(available "$1") * 1024 - $2 ))
    [ "$room" -gt 0 ] && head -c "$room" /dev/zero >"$1/filler" 2>/dev/null || true
    sync
}

echo
echo "== (a) too little room: \"OLD\" in the destination, 6 KiB less room than the file (720p, 0-4 s, 15 fps)"
printf '%-6s %-5s %9s  %-8s %-10s %s\n' disk fmt size old left answer
for kind in tmpfs ext4; do
    for format in gif apng; do
        ext=$([ $format = gif ] && echo gif || echo png)
        ref=$work/out/ref.$ext
        "$bin/zafro-gif-invoke" export_animation "{\"options\":$(options "$work/clip.mp4" $format 4 480 "$ref")}" \
            >"$work/answer" 2>&1 || true
        size=$(sed -n 's/.*"ok":\([0-9]*\).*/\1/p' "$work/answer")
        disk=$work/$kind-$format
        mount_disk "$kind" $(( size / 1024 + 2048 )) "$disk"
        fill_to "$disk" $(( size - 6144 ))
        printf OLD >"$disk/o.$ext"
        "$bin/zafro-gif-invoke" export_animation "{\"options\":$(options "$work/clip.mp4" $format 4 480 "$disk/o.$ext")}" \
            >"$work/answer" 2>&1 || true
        answer=$(tail -n 1 "$work/answer" | LC_ALL=C.UTF-8 sed 's/^\(.\{0,100\}\).*/\1/')
        old=$([ "$(cat "$disk/o.$ext")" = OLD ] && echo kept || echo REPLACED)
        left=$(find "$disk" -mindepth 1 -maxdepth 1 ! -name filler ! -name lost+found ! -name "o.$ext" | wc -l)
        printf '%-6s %-5s %9s  %-8s %-10s %s\n' "$kind" "$format" "$size" "$old" "$left" "$answer"
    done
done

echo
echo "== (b) check and flush: export onto a roomy disk through zafro-gif-invoke / bare ffmpeg (median of $reps)"
printf '%-6s %-5s %-6s %10s %10s %8s\n' disk fmt cores ours bare ratio
for kind in tmpfs ext4; do
    disk=$work/roomy-$kind
    mount_disk "$kind" $(( 256 * 1024 )) "$disk"
    for format in gif apng; do
        ext=$([ $format = gif ] && echo gif || echo png)
        json="{\"options\":$(options "$work/clip.mp4" $format 6 640 "$disk/o.$ext")}"
        rm -f "$work/recorder"/args.*
        "$work/recorder/zafro-gif-invoke" export_animation "$json" >/dev/null 2>&1 || true
        mapfile -d '' -t args <"$(ls "$work/recorder"/args.* | head -1)"
        args[${#args[@]} - 1]=$disk/bare.$ext
        for cores in all 2; do
            pin=()
            [ $cores = 2 ] && pin=(taskset -c 0,1)
            ours=() bare=()
            for ((r = 0; r < reps; r++)); do
                ours+=("$(seconds "${pin[@]}" "$bin/zafro-gif-invoke" export_animation "$json")")
                bare+=("$(seconds "${pin[@]}" "$bin/ffmpeg" "${args[@]}")")
            done
            o=$(median "${ours[@]}")
            b=$(median "${bare[@]}")
            printf '%-6s %-5s %-6s %9ss %9ss %8s\n' "$kind" "$format" "$cores" "$o" "$b" "$(ratio "$o" "$b")"
        done
    done
done
