#!/usr/bin/env bash
# Generates the small real videos the driver tests read: make-fixtures.sh DIR [FFMPEG]
set -euo pipefail
dir=${1:?usage: make-fixtures.sh DIR [FFMPEG]}
ffmpeg=${2:-ffmpeg}
mkdir -p "$dir"
cd "$dir"

ff() { "$ffmpeg" -hide_banner -loglevel error -y "$@"; }
pids=()
# A horizontal alpha ramp: transparent on the left, opaque on the right.
ramp="format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'"

ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p h264.mp4 & pids+=($!)
# Long enough for a sampled estimate and for a cancel while the export runs.
ff -f lavfi -i testsrc2=size=640x360:rate=30:duration=8 -c:v libx264 -preset veryfast -pix_fmt yuv420p long.mp4 & pids+=($!)
ff -f lavfi -i "testsrc2=size=320x240:rate=30:duration=2,$ramp,format=yuva420p" \
    -c:v libvpx-vp9 -pix_fmt yuva420p -deadline realtime -cpu-used 8 -b:v 500k alpha-vp9.webm & pids+=($!)
ff -f lavfi -i "testsrc2=size=160x120:rate=10:duration=1,$ramp" \
    -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le prores4444.mov & pids+=($!)
# Moving content with the ramp, long enough for the parallel export's chunks.
ff -f lavfi -i "testsrc2=size=192x108:rate=20:duration=6,$ramp" \
    -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le alpha-long.mov & pids+=($!)
ff -f lavfi -i "testsrc2=size=320x240:rate=10:duration=2,split[a][b];[a]palettegen[p];[b][p]paletteuse" anim.gif & pids+=($!)
# A GIF whose left part is transparent (anim.gif is opaque, though it decodes with an alpha channel too).
ff -f lavfi -i "testsrc2=size=320x240:rate=10:duration=2,$ramp,split[a][b];[a]palettegen[p];[b][p]paletteuse" alpha.gif & pids+=($!)
ff -f lavfi -i "testsrc2=size=320x240:rate=10:duration=2,$ramp" -c:v apng -plays 0 -f apng anim.png & pids+=($!)
ff -f lavfi -i sine=frequency=440:duration=2 -c:a aac audio-only.mp4 & pids+=($!)
# A small box moving on grey, all black (zeros, losslessly) from 1.5 s to 2.5 s and from 3.5 s to 4.5 s: FFmpeg's
# APNG encoder draws the first black frame on a cleared canvas.
ff -f lavfi -i "color=c=gray:s=320x240:r=30:d=6[bg];color=c=red:s=40x40:r=30:d=6[box];[bg][box]overlay=x='mod(n*4\,280)':y=100,format=rgb24,colorchannelmixer=rr=0:gg=0:bb=0:enable='gte(mod(t-0.5\,2)\,1)'[out0]" \
    -c:v png flashes.mkv & pids+=($!)
# Frame n is grey 16 + 4n, losslessly, a keyframe every 25 frames: a picture at a time between keyframes
# tells which frame it is.
ff -f lavfi -i "nullsrc=size=160x90:rate=25:duration=2,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128" \
    -c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 -qp 0 grey-ramp.mp4 & pids+=($!)
# 30 frames a second, but only every third one from 2 s to 4 s; a keyframe every 2 s.
ff -f lavfi -i testsrc2=size=160x90:rate=30:duration=6 -vf "select='lt(t,2)+gte(t,4)+not(mod(n,3))'" \
    -fps_mode vfr -c:v libx264 -preset veryfast -g 60 variable-rate.mp4 & pids+=($!)
# Nothing moves: every frame after the first repeats it.
ff -f lavfi -i smptehdbars=size=320x180:rate=25:duration=6 -c:v libx264 -preset veryfast -pix_fmt yuv420p still.mp4 & pids+=($!)
ff -f lavfi -i sine=frequency=440:duration=2 -f lavfi -i testsrc2=size=256x144:rate=25:duration=2 \
    -map 0 -map 1 -c:a aac -c:v libx264 -preset veryfast -pix_fmt yuv420p audio-first.mkv & pids+=($!)
ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i smptebars=size=160x120:rate=15:duration=2 \
    -map 0 -map 1 -c:v libx264 -preset veryfast -pix_fmt yuv420p two-video.mkv & pids+=($!)
# Tags that look like report lines, one of them over several lines.
ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -metadata comment="Stream #0:0: Video: h264, yuv420p, 9999x10" -metadata title="Duration: 99:00:00.00" \
    -metadata description="$(printf 'a\n  Stream #0:0: Video: h264, yuv420p, 8888x10\n  Duration: 88:00:00.00, start')" \
    tagged.mp4 & pids+=($!)
# The index first, so the first quarter of the file still probes as 20 s.
ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -movflags +faststart whole-20s.mp4 & pids+=($!)
# A bare `wait` would answer 0 whatever failed; each job is waited for so a failure stops the script.
for pid in "${pids[@]}"; do wait "$pid"; done

# The display matrix survives only a stream copy.
ff -i h264.mp4 -c copy -metadata:s:v rotate=-90 rotated.mp4
printf 'Ceci est un fichier texte, pas une vidéo.\n' >not-video.mp4
# A download cut short: a quarter of the file.
head -c $(($(wc -c <whole-20s.mp4) / 4)) whole-20s.mp4 >cut-quarter.mp4

# Quotes and letters in a path; a Windows file name cannot hold '"', so that build reads the second folder.
for odd in "dossier d'essai \"été\"" "dossier d'essai « été »"; do
    mkdir -p "$odd"
    cp h264.mp4 "$odd/vidéo ñ œ.mp4"
    cp alpha-vp9.webm "$odd/transparence « été ».webm"
done
