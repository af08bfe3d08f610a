#!/usr/bin/env bash
# Lays out what the Windows package ships, as installed, in one folder: stage-windows.sh BUILD STAGE.
# zafro-gif.exe (without its debugging information), ffmpeg.exe with FFMPEG-BUILD.txt, WebView2Loader.dll
# and licences/; refused when a program imports a DLL outside Windows or its manifest lacks longPathAware.
# The zip and the installer are made from this folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: stage-windows.sh BUILD STAGE}
stage=${2:?usage: stage-windows.sh BUILD STAGE}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
sdk=$(cached ZAFRO_WEBVIEW2_SDK)
ffmpeg_dir=$(dirname "$(cached ZAFRO_FFMPEG)")
sdk_package=$(cd "$sdk/../.." && pwd)
[ -f "$ffmpeg_dir/FFMPEG-BUILD.txt" ] || { echo "stage-windows: $ffmpeg_dir is not a built sidecar (tools/build-windows-ffmpeg.sh)" >&2; exit 1; }

rm -rf "$stage"
mkdir -p "$stage/licences"
x86_64-w64-mingw32-strip --strip-debug -o "$stage/zafro-gif.exe" "$build/bin/zafro-gif.exe"
cp "$ffmpeg_dir/ffmpeg.exe" "$ffmpeg_dir/FFMPEG-BUILD.txt" "$stage/"
cp "$ffmpeg_dir"/licences/* "$stage/licences/"
cp "$sdk/x64/WebView2Loader.dll" "$stage/"
cp "$sdk_package/LICENSE.txt" "$stage/licences/WebView2Loader-LICENSE.txt"
[ -f "$sdk_package/NOTICE.txt" ] && cp "$sdk_package/NOTICE.txt" "$stage/licences/WebView2Loader-NOTICE.txt"
bash tools/check-windows-imports.sh "$stage"
bash tools/check-windows-manifests.sh "$stage"
