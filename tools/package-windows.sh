#!/usr/bin/env bash
# Builds dist/zafro-gif-windows-x64.zip: zafro-gif.exe, ffmpeg.exe and WebView2Loader.dll side by side,
# cross-built with mingw-w64 (the same build folder as tools/test-windows.sh), and the installer
# dist/zafro-gif-setup-<version>.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ "$(uname -m)" != x86_64 ]; then
    echo "package-windows: mingw-w64 needs an x86-64 machine (this one is $(uname -m))" >&2
    exit 1
fi
bash tools/setup-windows.sh
cmake -S tools/embed -B build-host-tools -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-host-tools -j "$(nproc)" >/dev/null
cmake --no-warn-unused-cli -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_SHELL=ON -DZAFRO_TESTS=ON \
    -DZAFRO_EMBED_EXECUTABLE="$root/build-host-tools/tools/zafro-embed" >/dev/null
if ! grep -q '^ZAFRO_WEBVIEW2_FOUND:INTERNAL=ON' build-windows/CMakeCache.txt; then
    echo "package-windows: no WebView2 SDK (tools/setup-windows.sh could not restore it)" >&2
    exit 1
fi
cmake --build build-windows -j "$(nproc)" --target package-windows
echo "dist/zafro-gif-windows-x64.zip"
# The installer, from the same staged folder.
cmake --build build-windows -j "$(nproc)" --target installer-windows
