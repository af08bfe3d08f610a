#!/usr/bin/env bash
# Installs what the build, the application and the tests need; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    # build
    g++ cmake ninja-build pkg-config nlohmann-json3-dev libpcre2-dev googletest libgtest-dev zlib1g-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
    # the sidecar and the French-locale checks
    ffmpeg locales
    # the window under test, video playback in WebKitGTK, WebDriver, browser tests of the page
    xvfb xauth xdotool dbus webkit2gtk-driver gstreamer1.0-libav gstreamer1.0-plugins-good chromium
    # libFuzzer targets (fuzz/): clang 16 compiles our C++23 against g++ 12's library, clang 14 does not
    clang-16 libclang-rt-16-dev
)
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

if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
    sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen
fi

if [ -f web/package-lock.json ]; then
    stamp=web/node_modules/.zafro-lock
    if ! cmp -s web/package-lock.json "$stamp" 2>/dev/null; then
        (cd web && npm ci --no-audit --no-fund)
        cp web/package-lock.json "$stamp"
    fi
fi

for extra in tools/setup-*.sh; do
    [ -e "$extra" ] && bash "$extra"
done
exit 0
