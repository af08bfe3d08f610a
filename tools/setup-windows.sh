#!/usr/bin/env bash
# Installs what the Windows cross build and its wine runs need: mingw-w64 (posix threads), wine, the icon
# tools, PCRE2 and GoogleTest built for mingw, the Windows ffmpeg.exe cross-built from Debian's FFmpeg source
# (tools/build-windows-ffmpeg.sh) and the WebView2 SDK from the NuGet registry. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${ZAFRO_WINDOWS_CACHE:-$HOME/.cache/zafro-windows}
prefix=$cache/prefix
toolchain=$PWD/cmake/windows-toolchain.cmake
jobs=$(nproc)

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev wine wine64 icoutils librsvg2-bin dpkg-dev cmake ninja-build googletest xvfb nsis
    ffmpeg nasm meson pkg-config
    # Authenticode signing when a certificate is given, and the throwaway certificate and timestamp server
    # of its test
    osslsigncode openssl python3
    # the same driver built for Linux, to compare the two sidecars' outputs
    g++ nlohmann-json3-dev libpcre2-dev zlib1g-dev libgtest-dev
)
# Another apt (an unattended upgrade, a second set-up) may hold the package lock for minutes: waited for
# (dpkg's lock through apt's own timeout; the lists' lock, which update takes, by trying again).
apt_get() {
    local try output
    for try in $(seq 1 60); do
        if output=$(apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1); then
            printf '%s\n' "$output"
            return 0
        fi
        if ! grep -q 'Could not get lock\|Unable to lock' <<<"$output"; then
            printf '%s\n' "$output" >&2
            return 1
        fi
        ((try == 1)) && echo "setup-windows: waiting for another package manager to finish" >&2
        sleep 10
    done
    printf '%s\n' "$output" >&2
    return 1
}
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
updated=0
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt_get update
    updated=1
    apt_get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$cache/src"

# PCRE2 from Debian's own source package, built static for mingw.
if [ ! -f "$prefix/lib/libpcre2-8.a" ]; then
    sources=/etc/apt/sources.list.d/zafro-deb-src.sources
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
        # Same suites as the binary entries, for `apt-get source` only.
        cat >"$sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        updated=0
    fi
    ((updated)) || apt_get update
    rm -rf "$cache/src/pcre2"
    mkdir -p "$cache/src/pcre2"
    (cd "$cache/src/pcre2" && apt-get source --download-only pcre2 >/dev/null &&
        dpkg-source --no-check -x ./*.dsc tree >/dev/null)
    cmake -S "$cache/src/pcre2/tree" -B "$cache/src/pcre2/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
        -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF \
        -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF \
        -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF >/dev/null
    cmake --build "$cache/src/pcre2/build" -j "$jobs" >/dev/null
    cmake --install "$cache/src/pcre2/build" >/dev/null
fi

# GoogleTest from Debian's sources, built for mingw.
if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    rm -rf "$cache/src/googletest-build"
    cmake -S /usr/src/googletest -B "$cache/src/googletest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$cache/src/googletest-build" -j "$jobs" >/dev/null
    cmake --install "$cache/src/googletest-build" >/dev/null
fi

# The Windows FFmpeg sidecar, from the same Debian source version as the Linux ffmpeg (the deb-src entries
# above are in place by now).
bash tools/build-windows-ffmpeg.sh >/dev/null
# The WebView2 SDK (headers and loader) through the .NET SDK's ordinary restore of a project that only
# references it. Without it the Windows application is left out of the build; everything else still builds.
webview2_version=1.0.2903.40
webview2=$cache/webview2/microsoft.web.webview2/$webview2_version/build/native
if [ ! -f "$webview2/include/WebView2.h" ]; then
    if command -v dotnet >/dev/null 2>&1; then
        mkdir -p "$cache/webview2-restore"
        cat >"$cache/webview2-restore/webview2.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$webview2_version" /></ItemGroup>
</Project>
EOF
        DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$cache/webview2-restore/webview2.csproj" \
            --packages "$cache/webview2" >/dev/null ||
            echo "setup-windows: the WebView2 SDK could not be restored; zafro-gif.exe will not be built" >&2
    else
        echo "setup-windows: no .NET SDK to restore the WebView2 SDK; zafro-gif.exe will not be built" >&2
    fi
fi
exit 0
