#!/usr/bin/env bash
# Fails when a file includes a folder of a higher layer: check-layers.sh [ROOT] (default: this tree).
# Layers, lowest first: platform <- core <- ffmpeg <- app (start-up, the only one that knows every layer);
# image/ (bytes and pixels) knows only platform/, and ffmpeg/ may use it; shell/ (and its backends) sits
# beside ffmpeg/ and knows only platform/ and core/. Inside ffmpeg/ the rooms are layers too, lowest first:
# run/ (running FFmpeg) <- the shared files at ffmpeg/ itself (arguments, input, probe) <- export/ <- editor/.
# Test helpers that are part of a layer are held to it: tests/test_support/ and the child program of the
# process tests link the platform only. Tests themselves may include anything.
# fuzz/ builds the parsers of outside input from the product's sources without start-up, so it may use any
# layer but app/. tools/invoke.cpp is a command host, a start-up of its own: any layer. tools/embed/ runs
# at build time on the build machine, before the product exists: none of src/.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

allowed_for() {
    case $1 in
        src/platform/* | tests/test_support/* | tests/platform/child.cpp) echo "platform" ;;
        src/image/*) echo "platform image" ;;
        src/core/*) echo "platform core" ;;
        src/ffmpeg/run/*) echo "platform core ffmpeg/run" ;;
        src/ffmpeg/export/*) echo "platform core image ffmpeg/run ffmpeg ffmpeg/export" ;;
        src/ffmpeg/editor/*) echo "platform core image ffmpeg/run ffmpeg ffmpeg/export ffmpeg/editor" ;;
        src/ffmpeg/*) echo "platform core image ffmpeg/run ffmpeg" ;;
        src/shell/*) echo "platform core shell" ;;
        fuzz/*) echo "platform core image ffmpeg/run ffmpeg ffmpeg/export ffmpeg/editor shell" ;;
        tools/embed/*) echo "" ;;
        src/app/* | src/main.cpp | tools/*) echo "platform core image ffmpeg/run ffmpeg ffmpeg/export ffmpeg/editor shell app" ;;
        *) echo "-" ;;
    esac
}

bad=0
while IFS= read -r file; do
    allowed=$(allowed_for "$file")
    [ "$allowed" = "-" ] && continue
    while IFS=: read -r line folder; do
        case " $allowed " in
            *" $folder "*) ;;
            *)
                echo "$file:$line: includes $folder/, a layer it must not know"
                bad=$((bad + 1))
                ;;
        esac
    # A room of ffmpeg/ is named with it ("ffmpeg/run"); a shared file of ffmpeg/ by the folder alone.
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"(platform|core|image|ffmpeg|shell|app)/' "$file" |
        sed -E 's@^([0-9]+):[^"]*"(ffmpeg/[a-z_]+/|[a-z]+/).*@\1:\2@; s@/$@@')
done < <(find src tests/test_support tests/platform fuzz tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null | sort)

# No circle between the files of the driver and of image/: a header and its source are one unit, each
# include an edge to the unit it names.
loop=$(find src/ffmpeg src/image -type f \( -name '*.cpp' -o -name '*.hpp' \) 2>/dev/null | sort | while IFS= read -r file; do
    unit=${file%.*}
    echo "$unit $unit"
    grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_/]+\.hpp"' "$file" | sed -E 's@.*"(.*)\.hpp"@src/\1@' |
        while IFS= read -r named; do
            [ "$named" != "$unit" ] && [ -f "$named.hpp" ] && echo "$unit $named"
        done
done | tsort 2>&1 >/dev/null | grep -v 'input contains a loop' | sed -E 's@^tsort: @@' | sort -u | tr '\n' ' ')
if [ -n "$loop" ]; then
    echo "layers: a circle of includes through $loop"
    bad=$((bad + 1))
fi

if ((bad)); then
    echo "layers: $bad include(s) pointing up or in a circle"
    exit 1
fi
echo "layers: every include points down, none in a circle"
