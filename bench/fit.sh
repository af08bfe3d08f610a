#!/usr/bin/env bash
# The size fit against the real command host (after a build in build/): over clips × limits (1, 2, 5, 10 MB),
# the estimates per fit, the wall time per fit and the exported size ÷ limit; on all cores, then on two
# (taskset -c 0,1), in one run.
# LIMITS and FORMATS (default "1 2 5 10" and "gif") choose the grid.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_binaries

bench_work zafro-fit-bench

echo "generating clips…"
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=12 -vf noise=alls=20:allf=t+u \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/noisy1080.mp4" &
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=12 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/clean1080.mp4" &
ff -f lavfi -i "life=s=320x180:mold=10:r=30:ratio=0.1:death_color=#C83232:life_color=#00ff00,scale=1280:720:flags=neighbor" \
    -t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/life720.mp4" &
ff -f lavfi -i mandelbrot=size=1280x720:rate=30 -t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/mandelbrot720.mp4" &
wait
clips=("$work/noisy1080.mp4" "$work/clean1080.mp4" "$work/life720.mp4" "$work/mandelbrot720.mp4")

echo "== all $(nproc) cores"
node bench/fit.mjs "$bin/zafro-gif-invoke" "$work/out" "${clips[@]}"
if [ "$(uname -m)" = x86_64 ] || [ "$(nproc)" -ge 2 ]; then
    echo
    echo "== 2 cores (taskset -c 0,1)"
    taskset -c 0,1 node bench/fit.mjs "$bin/zafro-gif-invoke" "$work/out" "${clips[@]}"
fi
