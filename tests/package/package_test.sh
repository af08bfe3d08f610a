#!/usr/bin/env bash
# The Debian package: its metadata and files, the desktop entry, AppStream data and lintian, then installed
# with apt, started with a video to open under Xvfb, and removed. tests/package/package_test.sh BUILD_DIR
# As root on a Debian machine: it installs and purges the package zafro-gif.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "$1")
failures=0
check() {
    local label=$1
    shift
    if "$@"; then echo "ok: $label"; else echo "FAILED: $label"; failures=$((failures + 1)); fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$build/zafro-gif_${version}_${arch}.deb
check "built as $(basename "$deb"), the version of CMakeLists.txt" test -f "$deb"
[ -f "$deb" ] || exit 1

field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = zafro-gif
check "version" test "$(field Version)" = "$version"
check "architecture" test "$(field Architecture)" = "$arch"
depends=$(field Depends)
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsoup-3.0-0 ffmpeg gstreamer1.0-libav \
    gstreamer1.0-plugins-good; do
    check "depends on $needed" grep -Eq "(^|, )$needed( |,|$)" <<<"$depends"
done

dpkg-deb -c "$deb" | awk '{ print $1, $6, $7, $8 }' >"$work/contents"
has() { grep -qxF -- "$1" "$work/contents"; }
check "the program in /usr/lib/zafro-gif" has "-rwxr-xr-x ./usr/lib/zafro-gif/zafro-gif  "
check "ffmpeg beside it, linked to /usr/bin/ffmpeg" has "lrwxrwxrwx ./usr/lib/zafro-gif/ffmpeg -> ../../bin/ffmpeg"
check "/usr/bin/zafro-gif" has "lrwxrwxrwx ./usr/bin/zafro-gif -> ../lib/zafro-gif/zafro-gif"
for file in usr/share/applications/com.zafro.gif.desktop usr/share/metainfo/com.zafro.gif.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/com.zafro.gif.svg usr/share/doc/zafro-gif/copyright \
    usr/share/doc/zafro-gif/changelog.gz usr/share/man/man1/zafro-gif.1.gz; do
    check "$file" has "-rw-r--r-- ./$file  "
done
for size in 16 24 32 48 64 128 256; do
    check "${size} px icon" has "-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/com.zafro.gif.png  "
done

dpkg-deb -x "$deb" "$work/root"
for size in 16 48 256; do
    check "the ${size} px icon is ${size} x ${size}" test "$(ffprobe -v error -select_streams v:0 -show_entries \
        stream=width,height -of csv=p=0 "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/com.zafro.gif.png")" \
        = "$size,$size"
done
desktop=$work/root/usr/share/applications/com.zafro.gif.desktop
check "desktop-file-validate" desktop-file-validate "$desktop"
check "desktop entry: name, icon, Exec with %f" grep -qxF "Exec=zafro-gif %f" "$desktop"
check "desktop entry: opens the accepted videos" grep -q '^MimeType=.*video/mp4;.*video/x-matroska;.*image/gif;' "$desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.zafro.gif.metainfo.xml"
check "AppStream release $version" grep -q "<release version=\"$version\"" \
    "$work/root/usr/share/metainfo/com.zafro.gif.metainfo.xml"
lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1
cat "$work/lintian"
check "lintian: no errors" bash -c "! grep -q '^E:' '$work/lintian'"

export DEBIAN_FRONTEND=noninteractive
check "installed with apt" apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb"
check "the installed program is the packaged one" cmp -s /usr/lib/zafro-gif/zafro-gif "$work/root/usr/lib/zafro-gif/zafro-gif"
check "/usr/bin/zafro-gif reaches the program" test "$(readlink -f /usr/bin/zafro-gif)" = /usr/lib/zafro-gif/zafro-gif
check "its sidecar is Debian's ffmpeg" test "$(readlink -f /usr/lib/zafro-gif/ffmpeg)" = "$(readlink -f /usr/bin/ffmpeg)"

video="$work/clip été.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0xff00ff:s=320x240:r=25:d=2 -c:v libx264 \
    -preset veryfast -pix_fmt yuv420p "$video"
check "started without a video: the drop screen" bash tests/shell/with-display.sh \
    bash tests/package/shows_video.sh no /usr/bin/zafro-gif
check "started with a video: the editor shows it" bash tests/shell/with-display.sh \
    bash tests/package/shows_video.sh yes /usr/bin/zafro-gif "$video"

check "removed with apt" apt-get purge -y -q -o DPkg::Lock::Timeout=600 zafro-gif
check "nothing left in /usr/lib/zafro-gif" test ! -e /usr/lib/zafro-gif
check "no /usr/bin/zafro-gif" test ! -e /usr/bin/zafro-gif

((failures == 0)) || { echo "package test: $failures check(s) failed"; exit 1; }
echo "package test: all checks passed"
