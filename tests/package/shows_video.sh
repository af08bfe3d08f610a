#!/usr/bin/env bash
# Inside with-display.sh: starts PROGRAM [ARGS...] and answers whether the screen shows the magenta video the
# package test made. tests/package/shows_video.sh yes|no PROGRAM [ARGS...]
# "yes": the magenta picture must cover most of its 320 x 240 within a minute. "no": once the window is up
# and the page has had time to settle, hardly a magenta pixel.
set -uo pipefail
want=$1
shift
"$@" >"${TMPDIR:-/tmp}/zafro-package-app.$$.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; rm -f "${TMPDIR:-/tmp}/zafro-package-app.$$.log"' EXIT

magenta_pixels() {
    ffmpeg -hide_banner -loglevel error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 \
        -f rawvideo -pix_fmt rgb24 - |
        node -e 'const b = require("fs").readFileSync(0); let n = 0;
            for (let i = 0; i + 2 < b.length; i += 3) if (b[i] > 200 && b[i + 1] < 70 && b[i + 2] > 200) n++;
            console.log(n);'
}

for _ in $(seq 1 300); do
    xdotool search --onlyvisible --name '^ZAFRO GIF$' >/dev/null 2>&1 && break
    kill -0 "$app" 2>/dev/null || { echo "the program ended before its window showed"; cat "${TMPDIR:-/tmp}/zafro-package-app.$$.log"; exit 1; }
    sleep 0.2
done
xdotool search --onlyvisible --name '^ZAFRO GIF$' >/dev/null 2>&1 || { echo "no window titled ZAFRO GIF"; exit 1; }

seen=0
if [ "$want" = yes ]; then
    for _ in $(seq 1 120); do
        seen=$(magenta_pixels)
        ((seen >= 320 * 240 / 2)) && { echo "the video is on screen ($seen magenta pixels)"; exit 0; }
        sleep 0.5
    done
    echo "the video never showed ($seen magenta pixels)"
    grep -v 'ALSA\|AL lib' "${TMPDIR:-/tmp}/zafro-package-app.$$.log"
    exit 1
fi
sleep 8
seen=$(magenta_pixels)
echo "without a video: $seen magenta pixels"
((seen < 100))
