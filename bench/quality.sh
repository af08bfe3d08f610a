#!/usr/bin/env bash
# Bytes, PSNR and SSIM of today's FFmpeg path and of our encoder at several qualities, on four kinds of
# clip made with lavfi (after a build in build/): film-like (a fractal zoom with a hue drift and grain),
# flat graphics with text, a slowly moving gradient, and a screen recording with scrolling text. Every
# GIF is exported through zafro-gif-invoke; PSNR and SSIM are FFmpeg's filters over every frame, against
# the source through the same fps and scale (the GIF's frames put back on the frame grid with fps, since a
# still frame may be merged into the one before it). The last column is the size ratio to today's default.
# QUALITIES="100 90 …" chooses the qualities; DITHERS="auto none" the engine's dithers; SECONDS the length.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_binaries
bench_work zafro-bench-quality
qualities=${QUALITIES:-100 95 90 80 70 50}
dithers=${DITHERS:-auto}
length=${SECONDS_LONG:-6}
fps=15
width=480

echo "generating clips…"
ff -f lavfi -i "mandelbrot=size=1280x720:rate=30,hue=H=t*0.4:s=1.2,noise=alls=6:allf=t" -t "$length" \
    -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p "$work/film.mp4"
ff -f lavfi -i "testsrc2=size=1280x720:rate=30" -t "$length" -c:v libx264 -preset veryfast -crf 16 \
    -pix_fmt yuv420p "$work/flat.mp4"
ff -f lavfi -i "gradients=size=1280x720:rate=30:speed=0.004:c0=0x204080:c1=0xf0c060:c2=0x80d0a0:nb_colors=3" \
    -t "$length" -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p "$work/gradient.mp4"
# A page of text lines that scrolls up, with a still title bar above it.
ff -f lavfi -i "color=c=0xf4f4f4:size=1280x720:rate=30" -vf "drawtext=text='ZAFRO GIF  Fichier  Édition  Affichage':x=20:y=14:fontsize=28:fontcolor=0x202020:box=1:boxcolor=0xd8dce6:boxborderw=14,drawtext=textfile=/etc/services:x=40:y=90-t*40:fontsize=22:line_spacing=8:fontcolor=0x303030" \
    -t "$length" -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p "$work/screen.mp4" 2>/dev/null ||
    ff -f lavfi -i "testsrc=size=1280x720:rate=30" -vf "scroll=v=0.002" -t "$length" -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p "$work/screen.mp4"

# export CLIP OUT [QUALITY DITHER]: exports 0..length seconds through the driver.
export_gif() {
    local quality=""
    [ -n "${3:-}" ] && quality=",\"quality\":$3"
    "$bin/zafro-gif-invoke" export_animation "{\"options\":{\"input\":\"$1\",\"output\":\"$2\",\"format\":\"gif\",\"start\":0,\"end\":$length,\"fps\":$fps,\"width\":$width,\"loopCount\":0,\"colors\":256,\"dither\":\"${4:-sierra2_4a}\"$quality}}" |
        tail -1 | grep -q '"ok"'
}

# measure GIF CLIP: "bytes psnr ssim"
measure() {
    local graph="[0:v]fps=$fps,settb=1/$fps,setpts=N,format=rgb24,split[a1][a2];[1:v]fps=$fps,scale=$width:-2:flags=lanczos,settb=1/$fps,setpts=N,format=rgb24,split[b1][b2];[a1][b1]psnr;[a2][b2]ssim"
    local log
    log=$("$bin/ffmpeg" -hide_banner -nostats -i "$1" -i "$2" -lavfi "$graph" -f null - 2>&1)
    local psnr ssim
    psnr=$(sed -nE 's/.*PSNR .* average:([0-9.inf]+).*/\1/p' <<<"$log" | tail -1)
    ssim=$(sed -nE 's/.*SSIM .* All:([0-9.]+).*/\1/p' <<<"$log" | tail -1)
    echo "$(stat -c %s "$1") $psnr $ssim"
}

printf '%-9s %-22s %10s %8s %7s %7s\n' clip encoder bytes PSNR SSIM ratio
for clip in film flat gradient screen; do
    src=$work/$clip.mp4
    export_gif "$src" "$work/out/$clip-today.gif"
    read -r base_bytes psnr ssim < <(measure "$work/out/$clip-today.gif" "$src")
    printf '%-9s %-22s %10s %8s %7s %7s\n' "$clip" "today sierra2_4a" "$base_bytes" "$psnr" "$ssim" 1.000
    export_gif "$src" "$work/out/$clip-none.gif" "" none
    read -r bytes psnr ssim < <(measure "$work/out/$clip-none.gif" "$src")
    printf '%-9s %-22s %10s %8s %7s %7s\n' "$clip" "today none" "$bytes" "$psnr" "$ssim" "$(ratio "$bytes" "$base_bytes")"
    for dither in $dithers; do
        for q in $qualities; do
            out=$work/out/$clip-$dither-$q.gif
            export_gif "$src" "$out" "$q" "$dither"
            read -r bytes psnr ssim < <(measure "$out" "$src")
            printf '%-9s %-22s %10s %8s %7s %7s\n' "$clip" "engine $dither q$q" "$bytes" "$psnr" "$ssim" \
                "$(ratio "$bytes" "$base_bytes")"
        done
    done
done
