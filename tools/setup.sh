#!/usr/bin/env bash
# Installs what is missing; safe to run again. Role `app` (tools/run.sh): what building and running the
# application needs. Role `all` (the default, tools/test.sh): that and everything the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
role=${1:-all}
case $role in
    app | all) ;;
    *) echo "usage: tools/setup.sh [app|all]" >&2; exit 2 ;;
esac

packages=(
    # build
    g++ cmake ninja-build pkg-config nlohmann-json3-dev libpcre2-dev zlib1g-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
    # the sidecar, video playback in WebKitGTK
    ffmpeg gstreamer1.0-libav gstreamer1.0-plugins-good
    # the Debian package (dpkg-shlibdeps)
    dpkg-dev
)
test_packages=(
    # the test suites and the French-locale checks
    googletest libgtest-dev locales
    # a second GIF decoder for the encoder's tests
    libgif-dev
    # the window under test, WebDriver, browser tests of the page
    xvfb xauth xdotool dbus webkit2gtk-driver chromium
    # the Debian package's checks
    lintian desktop-file-utils appstream fakeroot
    # peak memory in the benchmarks
    time
    # libFuzzer targets (fuzz/): clang 16 compiles our C++23 against g++ 12's library, clang 14 does not
    clang-16 libclang-rt-16-dev
    # the format check (tools/check-format.sh)
    clang-format
)
[ "$role" = all ] && packages+=("${test_packages[@]}")
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y "${missing[@]}"
fi

if [ "$role" = all ] && ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
    sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen
fi

bash tools/setup-web.sh

# Further set-up the build needs. The Windows set-up is tools/test-windows.sh's own first step.
extras=(tools/setup-shell.sh)
for extra in "${extras[@]}"; do
    bash "$extra"
done
exit 0
