#!/usr/bin/env bash
# Accuracy of the size estimate with the shape settings (after a build in build/): for each clip × format ×
# case, the estimate and the exported file through the real command host, and estimate ÷ real size.
# CLIPS_SECONDS (default 12) sets the generated clips' length; the selection is 1 s to 9 s.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_binaries

bench_work zafro-shape-bench

seconds=${CLIPS_SECONDS:-12}
echo "generating clips…"
ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=$seconds -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/clean720.mp4" &
ff -f lavfi -i mandelbrot=size=1280x720:rate=30 -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/mandelbrot720.mp4" &
wait

# The command host prints events, then {"ok":…} or {"error":…} as its last line.
answer() { "$bin/zafro-gif-invoke" "$1" "$2" | tail -n 1; }

cases=(
    'plain|{}'
    'crop 1:1|{"crop":{"x":280,"y":0,"width":720,"height":720}}'
    'rotate 90|{"rotate":90}'
    'speed 0.5|{"speed":0.5}'
    'speed 2|{"speed":2}'
    'reverse|{"playback":"reverse"}'
    'bounce|{"playback":"bounce"}'
    'bounce, 3 loops, 1 s pause|{"playback":"bounce","loopCount":3,"endPause":1}'
    'crop 1:1, speed 2, pause|{"crop":{"x":280,"y":0,"width":720,"height":720},"speed":2,"endPause":1}'
)
printf '%-15s %-5s %-30s %12s %12s %8s\n' clip format case estimate real ratio
ratios=()
for clip in "$work/clean720.mp4" "$work/mandelbrot720.mp4"; do
    for format in gif apng; do
        for entry in "${cases[@]}"; do
            label=${entry%%|*}
            extra=${entry#*|}
            ext=$([ "$format" = gif ] && echo gif || echo png)
            options=$(python3 -c 'import json,sys
o={"input":sys.argv[1],"format":sys.argv[2],"start":1,"end":9,"fps":15,"width":480,"loopCount":0,
   "colors":256,"dither":"sierra2_4a"}
o.update(json.loads(sys.argv[3]))
print(json.dumps(o))' "$clip" "$format" "$extra")
            estimate=$(answer estimate_output_size "{\"options\":$options}")
            out="$work/out.$ext"
            exported=$(answer export_animation "{\"options\":$(python3 -c 'import json,sys
o=json.loads(sys.argv[1]); o["output"]=sys.argv[2]; print(json.dumps(o))' "$options" "$out")}")
            e=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"])' "$estimate")
            r=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"])' "$exported")
            ratio=$(python3 -c "print(f'{$e / $r:.3f}')")
            ratios+=("$ratio")
            printf '%-15s %-5s %-30s %12s %12s %8s\n' "$(basename "$clip" .mp4)" "$format" "$label" "$e" "$r" "$ratio"
        done
    done
done
python3 -c 'import sys
r=[abs(float(x)-1) for x in sys.argv[1:]]
r.sort()
print(f"cases {len(r)}, median |error| {100*r[len(r)//2]:.1f} %, worst {100*r[-1]:.1f} %, within 10 %: {sum(x<=0.10 for x in r)}")' "${ratios[@]}"
