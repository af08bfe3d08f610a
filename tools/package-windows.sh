#!/usr/bin/env bash
# Builds dist/zafro-gif-windows-x64.zip and the installer dist/zafro-gif-setup-<version>.exe, cross-built
# with mingw-w64 (the same build folder as tools/test-windows.sh). Everything shipped is first staged in one
# folder (tools/stage-windows.sh), from which both are made: zafro-gif.exe, ffmpeg.exe with FFMPEG-BUILD.txt,
# WebView2Loader.dll and licences/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows
# What the user gets, laid out as installed; the zip (and an installer) is made from this folder.
stage=$build/package/zafro-gif
zip=$root/dist/zafro-gif-windows-x64.zip

if [ "$(uname -m)" != x86_64 ]; then
    echo "package-windows: mingw-w64 needs an x86-64 machine (this one is $(uname -m))" >&2
    exit 1
fi
bash tools/setup-windows.sh
signing=0
bash tools/sign-windows.sh --enabled && signing=1 || (($? == 1)) || exit 1
((signing)) || echo "package-windows: unsigned (set ZAFRO_SIGN_PKCS12 and ZAFRO_SIGN_PASSWORD_FILE to sign)"
# The page is built with Vite during the cross build.
bash tools/setup-web.sh
ffmpeg_dir=$(bash tools/build-windows-ffmpeg.sh)

cmake -S tools/embed -B build-host-tools -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-host-tools -j "$(nproc)" >/dev/null
cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_SHELL=ON -DZAFRO_TESTS=ON \
    -DZAFRO_EMBED_EXECUTABLE="$root/build-host-tools/tools/zafro-embed" \
    -DZAFRO_FFMPEG="$ffmpeg_dir/ffmpeg.exe" >/dev/null
if ! grep -q '^ZAFRO_WEBVIEW2_FOUND:INTERNAL=ON' "$build/CMakeCache.txt"; then
    echo "package-windows: no WebView2 SDK (tools/setup-windows.sh could not restore it)" >&2
    exit 1
fi
cmake --build "$build" -j "$(nproc)" --target zafro-gif
bash tools/stage-windows.sh "$build" "$stage"

mkdir -p "$(dirname "$zip")"
rm -f "$zip"
(cd "$(dirname "$stage")" && cmake -E tar cf "$zip" --format=zip "$(basename "$stage")")
echo "dist/zafro-gif-windows-x64.zip"
# The installer, from the same staged folder.
bash tools/build-installer.sh "$stage" "$build/resources/windows/zafro-gif.ico"
# The source offered with it, from the same place.
bash tools/package-sources.sh "$ffmpeg_dir"
bash tools/check-windows-imports.sh "$root/dist"
bash tools/check-windows-manifests.sh "$root/dist"
