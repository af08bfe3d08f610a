#!/usr/bin/env bash
# Builds the Debian package from a staged tree: tools/package-deb.sh EXECUTABLE VERSION WORK_DIR OUT_DIR.
# Called by the `package-deb` target, which passes the version set in CMakeLists.txt.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: tools/package-deb.sh EXECUTABLE VERSION WORK_DIR OUT_DIR" >&2; exit 2; }
executable=$1
version=$2
work=$3
out=$4
source=$(cd "$(dirname "$0")/.." && pwd)
linux=$source/resources/linux
package=zafro-gif
arch=$(dpkg --print-architecture)
deb=$out/${package}_${version}_${arch}.deb

rm -rf "$work"
root=$work/root
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/$package" "$root/usr/share/applications" \
    "$root/usr/share/metainfo" "$root/usr/share/doc/$package" "$root/usr/share/man/man1"

configure() { sed "s/@PROJECT_VERSION@/$version/g" "$1"; }

# The program with FFmpeg beside it as its sidecar; the links are relative, as Debian wants inside /usr.
install -m 0755 "$executable" "$root/usr/lib/$package/$package"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/lib/$package/$package"
ln -s ../../bin/ffmpeg "$root/usr/lib/$package/ffmpeg"
ln -s "../lib/$package/$package" "$root/usr/bin/$package"

install -m 0644 "$linux/com.zafro.gif.desktop" "$root/usr/share/applications/"
configure "$linux/com.zafro.gif.metainfo.xml.in" >"$root/usr/share/metainfo/com.zafro.gif.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
    icons=$root/usr/share/icons/hicolor/${size}x${size}/apps
    mkdir -p "$icons"
    rsvg-convert -w "$size" -h "$size" -o "$icons/com.zafro.gif.png" "$source/resources/icon.svg"
done
mkdir -p "$root/usr/share/icons/hicolor/scalable/apps"
install -m 0644 "$source/resources/icon.svg" "$root/usr/share/icons/hicolor/scalable/apps/com.zafro.gif.svg"

install -m 0644 "$linux/copyright" "$root/usr/share/doc/$package/copyright"
configure "$linux/changelog.in" | gzip -9n >"$root/usr/share/doc/$package/changelog.gz"
configure "$linux/zafro-gif.1.in" | gzip -9n >"$root/usr/share/man/man1/$package.1.gz"

# Depends: the libraries the program links, as dpkg-shlibdeps finds them, plus what it runs and plays with.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/shlibs/debian/control"
libraries=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root/usr/lib/$package/$package" | sed -n 's/^shlibs:Depends=//p')
[ -n "$libraries" ] || { echo "package-deb: dpkg-shlibdeps found no libraries" >&2; exit 1; }
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: zafro <packages@zafro.invalid>
Installed-Size: $size
Depends: $libraries, ffmpeg, gstreamer1.0-libav, gstreamer1.0-plugins-good
Section: video
Priority: optional
Description: turn a stretch of a video into an animated GIF or APNG
 ZAFRO GIF opens a video, lets you trim it, choose GIF or APNG and their
 settings, shows a size estimate and the frame exactly as it will be
 exported, and exports with a progress bar that can be cancelled.
 All video work is done by FFmpeg.
CONTROL
(cd "$root" && find usr -type f -printf '%P\0' | sort -z | sed -z 's|^|usr/|' | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
