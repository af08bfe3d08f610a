#!/usr/bin/env bash
# Lays out what the Windows package ships, as installed, in one folder: stage-windows.sh BUILD STAGE.
# zafro-gif.exe (without its debugging information), ffmpeg.exe with FFMPEG-BUILD.txt, WebView2Loader.dll
# and licences/, signed when tools/sign-windows.sh is set up; refused when a program imports a DLL outside Windows or its manifest lacks longPathAware.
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
# What zafro-gif.exe links statically: PCRE2 (BSD), nlohmann/json (MIT); both programs: the mingw-w64 runtime
# and winpthreads (their notices are in mingw-w64's copyright file), GCC's run-time libraries.
cache=${ZAFRO_WINDOWS_CACHE:-$HOME/.cache/zafro-windows}
notices=("$cache/src/pcre2/tree/LICENCE:PCRE2-LICENCE.txt"
    /usr/share/doc/nlohmann-json3-dev/copyright:nlohmann-json-copyright.txt
    /usr/share/doc/mingw-w64-common/copyright:mingw-w64-and-winpthreads-copyright.txt
    /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright:gcc-runtime-copyright.txt)
for notice in "${notices[@]}"; do
    [ -f "${notice%%:*}" ] || { echo "stage-windows: ${notice%%:*} is missing (tools/setup-windows.sh)" >&2; exit 1; }
    cp "${notice%%:*}" "$stage/licences/${notice#*:}"
done
version=$(sed -nE 's/^project\(zafro_gif VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
cat >"$stage/licences/SOURCES.txt" <<TEXT
The complete source of the free software in this package (FFmpeg, libvpx, dav1d and zlib in ffmpeg.exe, as
Debian's source packages, with the scripts that built it) is the archive zafro-gif-sources-$version.tar.xz,
offered from the same place as this program, beside its installer zafro-gif-setup-$version.exe.
TEXT
# Signed here, so the zip and the installer carry the same signed files (when a certificate is given).
if bash tools/sign-windows.sh --enabled; then
    bash tools/sign-windows.sh "$stage/zafro-gif.exe" "$stage/ffmpeg.exe" "$stage/WebView2Loader.dll"
elif (($? == 2)); then
    exit 1
fi
bash tools/check-windows-imports.sh "$stage"
bash tools/check-windows-manifests.sh "$stage"
