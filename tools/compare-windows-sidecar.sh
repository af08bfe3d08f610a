#!/usr/bin/env bash
# Runs the driver's FFmpeg work (zafro-sidecar-outputs, built for Linux and for Windows) through Linux's
# ffmpeg and, under wine, through the Windows sidecar on the same videos, and fails unless every result is
# byte-identical:
#   compare-windows-sidecar.sh LINUX_TOOL WINDOWS_TOOL FIXTURES_FOLDER
# Each tool finds its ffmpeg beside itself. Wine's settings (WINEPREFIX, …) come from the caller.
set -uo pipefail
linux_tool=${1:?usage: compare-windows-sidecar.sh LINUX_TOOL WINDOWS_TOOL FIXTURES_FOLDER}
windows_tool=${2:?usage: compare-windows-sidecar.sh LINUX_TOOL WINDOWS_TOOL FIXTURES_FOLDER}
fixtures=$(cd "${3:?usage: compare-windows-sidecar.sh LINUX_TOOL WINDOWS_TOOL FIXTURES_FOLDER}" && pwd)
ffmpeg=$(dirname "$linux_tool")/ffmpeg

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
inputs=$scratch/inputs
mkdir -p "$inputs"

# One short clip per decoder the Windows build carries beyond the fixtures, made by Linux's ffmpeg.
ff() { "$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 "$@"; }
made=1
ff -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p "$inputs/hevc.mp4" || made=0
ff -c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k "$inputs/vp8.webm" || made=0
ff -c:v libaom-av1 -cpu-used 8 -crf 40 -pix_fmt yuv420p "$inputs/av1.mkv" || made=0
ff -c:v mpeg4 -q:v 5 "$inputs/mpeg4.avi" || made=0
ff -c:v mjpeg -q:v 5 -pix_fmt yuvj420p "$inputs/mjpeg.avi" || made=0
ff -c:v qtrle "$inputs/qtrle.mov" || made=0
ff -c:v mpeg2video -q:v 5 "$inputs/mpeg2.mpg" || made=0
ff -c:v mpeg2video -q:v 5 -f mpegts "$inputs/mpeg2.ts" || made=0
ff -c:v flv -q:v 5 "$inputs/sorenson.flv" || made=0
ff -c:v h263 -s 176x144 -q:v 5 "$inputs/h263.3gp" || made=0
ff -c:v libwebp -frames:v 1 "$inputs/still.webp" || made=0
# What users drop besides (WMV3 and VC-1 have no encoder in FFmpeg: no clip of theirs can be made here).
"$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.4 \
    -c:v dvvideo -pix_fmt yuv420p "$inputs/camcorder-dv.avi" || made=0
ff -c:v msmpeg4v2 -q:v 5 "$inputs/msmpeg4v2.avi" || made=0
ff -c:v msmpeg4 -q:v 5 "$inputs/divx3.avi" || made=0
ff -c:v wmv1 -q:v 5 "$inputs/wmv1.wmv" || made=0
ff -c:v wmv2 -q:v 5 "$inputs/wmv2.asf" || made=0
"$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=256x144:rate=10:duration=1 \
    -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p "$inputs/dnxhr.mov" || made=0
ff -c:v libtheora -q:v 5 "$inputs/theora.ogv" || made=0
if ((!made)); then
    echo "compare-windows-sidecar: Linux's ffmpeg could not make the decoder clips" >&2
    exit 1
fi
mapfile -t clips < <(find "$inputs" -type f | sort)

# Wine maps Z: to the root of this file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
windows_clips=()
for clip in "${clips[@]}"; do windows_clips+=("$(windows_path "$clip")"); done

mkdir -p "$scratch/linux" "$scratch/windows"
passed=0
failed=0
# A case that fails on one side leaves no result there, which the comparison counts too.
"$linux_tool" "$scratch/linux" "$fixtures" "${clips[@]}" || {
    echo "compare-windows-sidecar: the Linux run failed" >&2
    failed=$((failed + 1))
}
wine "$windows_tool" "$(windows_path "$scratch/windows")" "$(windows_path "$fixtures")" "${windows_clips[@]}" || {
    echo "compare-windows-sidecar: the Windows run failed" >&2
    failed=$((failed + 1))
}

while IFS= read -r name; do
    if [ ! -f "$scratch/windows/$name" ]; then
        echo "differs: $name: no Windows result"
        failed=$((failed + 1))
    elif cmp -s "$scratch/linux/$name" "$scratch/windows/$name"; then
        passed=$((passed + 1))
    else
        echo "differs: $name: $(cmp "$scratch/linux/$name" "$scratch/windows/$name" 2>&1 | head -n1)"
        failed=$((failed + 1))
    fi
done < <(ls "$scratch/linux")
while IFS= read -r name; do
    [ -f "$scratch/linux/$name" ] && continue
    echo "differs: $name: no Linux result"
    failed=$((failed + 1))
done < <(ls "$scratch/windows")
((passed > 0)) || failed=$((failed + 1))
echo "sidecar comparison: $passed passed, $failed failed"
((failed == 0))
