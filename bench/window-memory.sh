#!/usr/bin/env bash
# Memory of the real window across exports in a row (after a build in build/ with ZAFRO_TESTS=ON): a 1080p
# clip (LENGTH seconds, default 30) exported COUNT times (default 10) as GIF and then as APNG (FORMATS) at
# 800 px through the automation build, WebKitWebDriver and the save dialog, on a private Xvfb display. Prints
# the PSS of the application and of WebKit's processes after each export, and the growth since the first.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_binaries
[ -x "$bin/zafro-gif-automation" ] || { echo "build the automation build first (-DZAFRO_TESTS=ON)" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null && command -v xdotool >/dev/null || { echo "needs WebKitWebDriver and xdotool" >&2; exit 1; }

bench_work zafro-bench-window-memory
echo "generating a ${LENGTH:-30}-s 1920x1080 30-fps clip…"
ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=${LENGTH:-30} \
    -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p "$work/clip1080.mp4"
LC_ALL=fr_FR.UTF-8 bash tests/shell/with-display.sh node bench/window-memory.mjs "$bin/zafro-gif-automation" \
    "$work/clip1080.mp4" "$work/out"
