#!/usr/bin/env bash
# Writes dist/zafro-gif-sources-<version>.tar.xz, published beside the installer: the Debian source packages
# ffmpeg.exe is built from (ffmpeg, libvpx, dav1d, libz-mingw-w64) and those of what zafro-gif.exe links
# (pcre2), exactly the versions FFMPEG-BUILD.txt names, with the scripts that built them.
#   package-sources.sh [FFMPEG_FOLDER]   (the folder tools/build-windows-ffmpeg.sh printed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${ZAFRO_WINDOWS_CACHE:-$HOME/.cache/zafro-windows}/debian
ffmpeg_dir=${1:-$(bash tools/build-windows-ffmpeg.sh --path)}
build=$ffmpeg_dir/FFMPEG-BUILD.txt
[ -f "$build" ] || { echo "package-sources: $build is missing (tools/build-windows-ffmpeg.sh)" >&2; exit 1; }
version=$(sed -nE 's/^project\(zafro_gif VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
name=zafro-gif-sources-$version
output=$root/dist/$name.tar.xz

plain() { echo "${1#*:}"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/$name/debian"
# The files of a source package at one version, downloaded once into the cache.
add_source() {
    local package=$1 version=$2 folder=${3:-}
    [ -n "$folder" ] || folder=$cache/src/$package-$(plain "$version")
    if ! ls "$folder"/*.dsc >/dev/null 2>&1; then
        mkdir -p "$folder"
        env -C "$folder" apt-get -o APT::Sandbox::User=root source --download-only "$package=$version" >/dev/null
    fi
    find "$folder" -maxdepth 1 -type f \( -name '*.dsc' -o -name '*.tar.*' -o -name '*.diff.gz' \) \
        -exec cp {} "$work/$name/debian/" \;
}
field() { sed -n "s/^$1 source package: $2 //p" "$build"; }
add_source ffmpeg "$(field ffmpeg ffmpeg)"
add_source libvpx "$(field libvpx libvpx)"
add_source dav1d "$(field dav1d dav1d)"
add_source libz-mingw-w64 "$(sed -n 's/^zlib: libz-mingw-w64-dev //p' "$build")"
# tools/setup-windows.sh downloaded it where it built PCRE2.
add_source pcre2 "$(dpkg-query -W -f='${source:Version}' libpcre2-dev)" "$(dirname "$cache")/src/pcre2"

cp "$build" "$work/$name/"
mkdir -p "$work/$name/scripts"
cp tools/build-windows-ffmpeg.sh tools/setup-windows.sh "$work/$name/scripts/"
cat >"$work/$name/README.txt" <<TEXT
The source of the free software shipped with ZAFRO GIF $version for Windows.

debian/    Debian's source packages, exactly as Debian publishes them (unpack one with
           "dpkg-source -x NAME.dsc"): ffmpeg, libvpx, dav1d and libz-mingw-w64, built into ffmpeg.exe,
           and pcre2, linked into zafro-gif.exe.
scripts/   build-windows-ffmpeg.sh, which cross-built ffmpeg.exe from them with mingw-w64 (its configure
           line is in FFMPEG-BUILD.txt), and setup-windows.sh, which built PCRE2.
TEXT
mkdir -p "$(dirname "$output")"
rm -f "$output"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -cJf "$output" "$name"
echo "dist/$name.tar.xz"
