#!/usr/bin/env bash
# Cross-builds the Windows ffmpeg.exe from Debian's own source packages, the same version as the installed
# Linux ffmpeg: FFmpeg (LGPL, only what the product uses), libvpx and dav1d static, zlib static from
# libz-mingw-w64-dev. Cached under ~/.cache/zafro-windows/debian/, keyed by the source versions and this
# script, so a warm run only prints the folder.
#   build-windows-ffmpeg.sh          builds if needed, then prints the folder holding ffmpeg.exe
#   build-windows-ffmpeg.sh --path   only prints that folder (built or not)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${ZAFRO_WINDOWS_CACHE:-$HOME/.cache/zafro-windows}/debian
jobs=$(nproc)
host=x86_64-w64-mingw32

source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null
}
ffmpeg_version=$(source_version ffmpeg)
vpx_version=$(source_version libvpx7)
dav1d_version=$(source_version libdav1d6)
zlib_version=$(source_version libz-mingw-w64-dev)
if [ -z "$ffmpeg_version" ] || [ -z "$vpx_version" ] || [ -z "$dav1d_version" ] || [ -z "$zlib_version" ]; then
    echo "build-windows-ffmpeg: ffmpeg, libvpx7, libdav1d6 and libz-mingw-w64-dev must be installed" >&2
    exit 1
fi
# A folder name without the epoch's colon.
plain() { echo "${1#*:}"; }
script_hash=$(sha256sum "$here/build-windows-ffmpeg.sh" | cut -c1-10)
out=$cache/ffmpeg-$(plain "$ffmpeg_version")-vpx-$(plain "$vpx_version")-dav1d-$(plain "$dav1d_version")-$script_hash
if [ "${1:-}" = --path ]; then
    echo "$out"
    exit 0
fi
if [ -f "$out/ffmpeg.exe" ]; then
    echo "$out"
    exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$out/ffmpeg.exe" ]; then
    echo "$out"
    exit 0
fi

# The compilers' chatter goes to a log, shown when a step fails.
log=$(mktemp "$cache/build.XXXXXX.log")
work=
trap 'rm -rf "$log" ${work:+"$work"}' EXIT
quiet() {
    "$@" >>"$log" 2>&1 || {
        echo "build-windows-ffmpeg: failed: $*" >&2
        tail -n 40 "$log" >&2
        exit 1
    }
}

# The source tree of Debian's package at exactly this version, patches applied, unpacked once.
unpacked() {
    local package=$1 version=$2
    local tree=$cache/src/$package-$(plain "$version")
    if [ ! -f "$tree/.unpacked" ]; then
        rm -rf "$tree"
        mkdir -p "$tree"
        # The download folder is root's: apt's sandbox user could not write there.
        quiet env -C "$tree" apt-get -o APT::Sandbox::User=root source --download-only "$package=$version"
        quiet env -C "$tree" sh -c 'dpkg-source --no-check -x ./*.dsc tree'
        touch "$tree/.unpacked"
    fi
    echo "$tree/tree"
}

source_listed() {
    apt-cache showsrc "$1=$2" 2>/dev/null | grep -q "^Version: $2\$"
}
if ! source_listed ffmpeg "$ffmpeg_version" || ! source_listed libvpx "$vpx_version" ||
    ! source_listed dav1d "$dav1d_version"; then
    # Source entries for the same suites as the binary ones, security updates included, for
    # `apt-get source` only.
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
        cat >/etc/apt/sources.list.d/zafro-deb-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    cat >/etc/apt/sources.list.d/zafro-deb-src-security.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update >/dev/null
fi

cross_file=$cache/meson-cross-$host.txt
cat >"$cross_file" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkg-config = 'pkg-config'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

started=$(date +%s)
vpx_prefix=$cache/libvpx-$(plain "$vpx_version")
if [ ! -f "$vpx_prefix/lib/pkgconfig/vpx.pc" ]; then
    tree=$(unpacked libvpx "$vpx_version")
    work=$(mktemp -d "$cache/libvpx-build.XXXXXX")
    # Decoders only: FFmpeg uses libvpx to read VP8/VP9 with their alpha plane.
    quiet env -C "$work" CROSS=$host- CC=$host-gcc-posix CXX=$host-g++-posix "$tree/configure" \
        --target=x86_64-win64-gcc --as=nasm --prefix="$vpx_prefix" --enable-static --disable-shared \
        --disable-examples --disable-tools --disable-docs --disable-unit-tests --disable-install-bins \
        --disable-encode-perf-tests --disable-decode-perf-tests \
        --disable-vp8-encoder --disable-vp9-encoder --enable-vp8-decoder --enable-vp9-decoder \
        --enable-vp9-highbitdepth
    quiet make -C "$work" -j "$jobs"
    quiet make -C "$work" install
    rm -rf "$work"
fi

dav1d_prefix=$cache/dav1d-$(plain "$dav1d_version")
if [ ! -f "$dav1d_prefix/lib/pkgconfig/dav1d.pc" ]; then
    tree=$(unpacked dav1d "$dav1d_version")
    work=$(mktemp -d "$cache/dav1d-build.XXXXXX")
    quiet meson setup "$work" "$tree" --cross-file "$cross_file" --prefix="$dav1d_prefix" --libdir=lib \
        --buildtype=release --default-library=static -Denable_tools=false -Denable_tests=false \
        -Denable_examples=false -Denable_docs=false
    quiet ninja -C "$work" -j "$jobs"
    quiet ninja -C "$work" install
    rm -rf "$work"
fi
libraries_done=$(date +%s)

# What the product's graphs use, those planned for crop/rotate/speed/parallel export, and what ffmpeg itself
# inserts (format conversion, rotation, trimming).
decoders=(h264 hevc vp8 vp9 libvpx_vp8 libvpx_vp9 libdav1d prores mpeg4 mjpeg qtrle gif apng png webp
    mpeg1video mpeg2video h263 flv vp6 vp6a vp6f rawvideo)
# What users drop besides: camcorder DV, DivX 3 era AVI, DNxHD/DNxHR MOV, Windows Media, Theora.
decoders+=(dvvideo msmpeg4v1 msmpeg4v2 msmpeg4v3 dnxhd wmv1 wmv2 wmv3 vc1 theora)
# The sound is never decoded (-an), but FFmpeg reads the stream's parameters through its decoder while it
# probes: without them the report and the error lines would differ from Linux's and the probe would read on.
audio_decoders=(aac aac_latm ac3 eac3 mp2 mp2float mp3 mp3float opus vorbis flac alac amrnb amrwb adpcm_swf
    nellymoser pcm_s16le pcm_s16be pcm_s24le pcm_s32le pcm_f32le pcm_u8 pcm_alaw pcm_mulaw
    dvaudio wmav1 wmav2 wmapro adpcm_ms adpcm_ima_wav)
encoders=(gif apng png rawvideo wrapped_avframe)
# mpegvideo, h264, hevc and m4v: MPEG program and transport streams probe their video streams with them.
demuxers=(mov matroska avi gif apng image2 image_png_pipe image_webp_pipe image_gif_pipe mpegps mpegts flv
    nut rawvideo concat mpegvideo h264 hevc m4v dv asf ogg)
# framecrc: the editor reads keyframe and frame times from the packets it lists.
muxers=(gif apng image2 null nut rawvideo segment framecrc)
parsers=(h264 hevc vp8 vp9 av1 mpeg4video mpegvideo mjpeg png gif webp h263 aac aac_latm ac3 mpegaudio opus
    vorbis flac vc1 dnxhd dvaudio)
# signalstats and metadata: the probe's look for a shown transparent pixel in a GIF.
# settb: the parallel APNG's encoding runs number their frames in the animation's own time base.
# hstack: the thumbnail strip sets its pictures, each sought on its own, side by side.
filters=(fps scale split palettegen paletteuse format trim setpts settb transpose hflip vflip crop reverse
    concat alphaextract alphamerge null copy select tile pad tpad loop segment setsar signalstats metadata hstack)
join() {
    local IFS=,
    echo "$*"
}

tree=$(unpacked ffmpeg "$ffmpeg_version")
work=$(mktemp -d "$cache/ffmpeg-build.XXXXXX")
stage=$work/stage
mkdir -p "$stage/licences"
quiet env -C "$work" PKG_CONFIG_LIBDIR="$vpx_prefix/lib/pkgconfig:$dav1d_prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
    "$tree/configure" --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- \
    --cc=$host-gcc-posix --cxx=$host-g++-posix --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-version="${ffmpeg_version##*-}" --extra-ldflags=-static --disable-debug --disable-doc \
    --disable-ffplay --disable-ffprobe \
    --disable-avdevice --disable-network --disable-autodetect --disable-everything \
    --enable-zlib --enable-w32threads --enable-libvpx --enable-libdav1d \
    --enable-decoder="$(join "${decoders[@]}" "${audio_decoders[@]}")" --enable-encoder="$(join "${encoders[@]}")" \
    --enable-demuxer="$(join "${demuxers[@]}")" --enable-muxer="$(join "${muxers[@]}")" \
    --enable-parser="$(join "${parsers[@]}")" --enable-filter="$(join "${filters[@]}")" \
    --enable-protocol=file,pipe
grep -q '^CONFIG_GPL=yes\|^CONFIG_VERSION3=yes' "$work/ffbuild/config.mak" && {
    echo "build-windows-ffmpeg: the configuration is not LGPL 2.1" >&2
    exit 1
}
# Its application manifest: paths past MAX_PATH where the system allows them (FFmpeg's own file calls add
# \\?\ besides), Windows 10's behaviour, no elevation. No UTF-8 code page: FFmpeg takes its arguments through
# CommandLineToArgvW and opens files through their wide names. Handed to make rather than configure, so that
# the object's folder stays out of the configuration line.
cat >"$work/ffmpeg.manifest" <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="FFmpeg.ffmpeg" version="5.1.0.0" processorArchitecture="amd64"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
    </windowsSettings>
  </application>
</assembly>
EOF
# Resource 1 of type 24 (RT_MANIFEST): the one a process's start reads.
echo '1 24 "ffmpeg.manifest"' >"$work/ffmpeg-manifest.rc"
quiet env -C "$work" $host-windres -O coff -i ffmpeg-manifest.rc -o ffmpeg-manifest.o
quiet make -C "$work" -j "$jobs" ffmpeg.exe OBJS-ffmpeg-yes="$work/ffmpeg-manifest.o"
$host-strip -o "$stage/ffmpeg.exe" "$work/ffmpeg.exe"

configuration=$(sed -n 's/^#define FFMPEG_CONFIGURATION "\(.*\)"$/\1/p' "$work/config.h")
{
    echo "ffmpeg.exe: FFmpeg built for 64-bit Windows from Debian's source packages."
    echo "ffmpeg source package: ffmpeg $ffmpeg_version"
    echo "libvpx source package: libvpx $vpx_version"
    echo "dav1d source package: dav1d $dav1d_version"
    echo "zlib: libz-mingw-w64-dev $zlib_version"
    echo "licence: GNU LGPL 2.1 or later (see licences/)"
    echo "configuration: $configuration"
} >"$stage/FFMPEG-BUILD.txt"

vpx_tree=$(unpacked libvpx "$vpx_version")
dav1d_tree=$(unpacked dav1d "$dav1d_version")
{
    echo "FFmpeg (ffmpeg.exe) is free software under the GNU Lesser General Public License 2.1 or later;"
    echo "this build enables no GPL or version 3 part. Its full text follows."
    echo
    echo "The complete source of this build is Debian's source package \"ffmpeg\", version $ffmpeg_version,"
    echo "with libvpx $vpx_version, dav1d $dav1d_version and zlib (libz-mingw-w64 $zlib_version), all linked"
    echo "into ffmpeg.exe. They are offered from the same place as this program, in the archive"
    echo "zafro-gif-sources-VERSION.tar.xz published beside its installer (VERSION: this program's version),"
    echo "with the script that built ffmpeg.exe from them; licences/SOURCES.txt names that archive. The"
    echo "configure options used are in FFMPEG-BUILD.txt beside ffmpeg.exe."
    echo
    cat "$tree/COPYING.LGPLv2.1"
} >"$stage/licences/FFmpeg-LGPL-2.1.txt"
cp "$vpx_tree/LICENSE" "$stage/licences/libvpx-LICENSE.txt"
cp "$vpx_tree/PATENTS" "$stage/licences/libvpx-PATENTS.txt"
cp "$dav1d_tree/COPYING" "$stage/licences/dav1d-COPYING.txt"
zlib_copyright=/usr/share/doc/libz-mingw-w64-dev/copyright
[ -f "$zlib_copyright" ] && cp "$zlib_copyright" "$stage/licences/zlib-copyright.txt"

finished=$(date +%s)
echo "build-windows-ffmpeg: libraries $((libraries_done - started)) s, ffmpeg $((finished - libraries_done)) s" \
    "on $jobs cores" >&2
rm -rf "$out"
mv "$stage" "$out"
echo "$out"
