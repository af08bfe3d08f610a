#!/usr/bin/env bash
# The Windows test command: cross-builds the core, the video driver, the command host, zafro-gif.exe with
# its WebView2 shell and the test suites for x86_64 Windows, checks that what ships imports only Windows'
# DLLs, runs the suites under wine with ctest on a private display (the shell's window tests need one), and
# compares the Windows sidecar's outputs with Linux's ffmpeg byte for byte.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows
cache=${ZAFRO_WINDOWS_CACHE:-$HOME/.cache/zafro-windows}
skips=$root/tests/windows/skipped-tests.txt
jobs=$(nproc)
# Under wine the suites run one after another: with several at once, each starting hundreds of
# processes, wine itself now and then fails CreateProcessW with "Internal error".
run_jobs=1
started=$(date +%s)

if [ "$(uname -m)" != x86_64 ]; then
    echo "windows tests: skipped, mingw-w64 and wine need an x86-64 machine (this one is $(uname -m))"
    exit 0
fi

bash tools/setup-windows.sh || exit 1
# The page is built with Vite during the cross build.
bash tools/setup-web.sh || exit 1
ffmpeg_dir=$(bash tools/build-windows-ffmpeg.sh) || exit 1

# The import check refuses what it must: a program importing a DLL Windows does not have.
bash tests/windows/check_imports_test.sh || exit 1
bash tests/windows/check_manifests_test.sh || exit 1

# tools/embed runs at build time: built for this machine, then handed to the cross build.
host_tools=$root/build-host-tools
cmake -S tools/embed -B "$host_tools" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$host_tools" -j "$jobs" >/dev/null || exit 1

cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_SHELL=ON -DZAFRO_TESTS=ON \
    -DZAFRO_EMBED_EXECUTABLE="$host_tools/tools/zafro-embed" -DZAFRO_FFMPEG="$ffmpeg_dir/ffmpeg.exe" >/dev/null ||
    exit 1

# Suites listed as not building for Windows are left out; everything else must build.
skipped_suites=()
filter=()
while read -r kind name reason; do
    case $kind in
        '' | '#'*) continue ;;
        suite) skipped_suites+=("$name"); echo "skipped on Windows: suite $name: $reason" ;;
        *) filter+=("$kind"); echo "skipped on Windows: $kind: $name${reason:+ $reason}" ;;
    esac
done <"$skips"

mapfile -t suites < <(ctest --test-dir "$build" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p')
targets=(zafro_platform zafro_core zafro_ffmpeg zafro_app zafro-gif-invoke zafro_windows_resources
    zafro-sidecar-outputs)
if grep -q '^ZAFRO_WEBVIEW2_FOUND:INTERNAL=ON' "$build/CMakeCache.txt"; then
    targets+=(zafro-gif)
else
    echo "skipped on Windows: zafro-gif.exe and its tests: no WebView2 SDK (tools/setup-windows.sh could not restore it)"
fi
run=()
for suite in "${suites[@]}"; do
    # A shell script, not a target: ctest runs it first, as the fixture setup of the video tests.
    [ "$suite" = driver_fixtures ] && continue
    [[ " ${skipped_suites[*]} " == *" $suite "* ]] && continue
    targets+=("$suite")
    run+=("$suite")
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1

# What ships must start on a stock Windows: no DLL beyond the system's and our loader.
shipped=("$build/bin/ffmpeg.exe")
[[ " ${targets[*]} " == *" zafro-gif "* ]] && shipped+=("$build/bin/zafro-gif.exe" "$build/bin/WebView2Loader.dll")
bash tools/check-windows-imports.sh "${shipped[@]}" || exit 1
# Each program may take paths past MAX_PATH where the system allows it.
programs=("$build/bin/ffmpeg.exe")
[[ " ${targets[*]} " == *" zafro-gif "* ]] && programs+=("$build/bin/zafro-gif.exe")
bash tools/check-windows-manifests.sh "${programs[@]}" || exit 1

# The same driver built for Linux, to run the same FFmpeg work through Linux's ffmpeg.
linux_build=$root/build-linux-sidecar
cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_SHELL=OFF -DZAFRO_TESTS=ON \
    >/dev/null || exit 1
cmake --build "$linux_build" -j "$jobs" --target zafro-sidecar-outputs >/dev/null || exit 1

export WINEPREFIX=${ZAFRO_WINEPREFIX:-$cache/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset WAYLAND_DISPLAY
xvfb=
# One wine server, warmed up once, so each test does not pay wine's start-up. A program that crashes fails its
# test at once instead of waiting on wine's crash dialog.
start_wine() {
    wineserver -k 2>/dev/null
    wineserver -p
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wine "$build/bin/zafro-test-child.exe" exit 0 >/dev/null 2>&1
}
trap 'wineserver -k 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null' EXIT

# GoogleTest reads its filter from the environment; wine hands the environment to the test programs.
if ((${#filter[@]})); then export GTEST_FILTER="-$(IFS=':'; echo "${filter[*]}")"; fi
# Wine, not our code, is the flaky part here: a process start may fail with "Internal error", or a test
# program that passed every test may hang in wine's process exit. A suite that fails is run once more, and
# the first failure stays in the log.
run_suites() {
    ctest --test-dir "$build" --output-on-failure -j "$run_jobs" -R "^($(IFS='|'; echo "$*"))\$" --repeat until-pass:2
}

# The shell's suites open real windows: every suite runs on one private display.
status=0
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 200); do
    [ -s "$display_file" ] && break
    sleep 0.05
done
if [ -s "$display_file" ]; then
    export DISPLAY=":$(head -n1 "$display_file")"
else
    echo "windows tests: Xvfb did not start" >&2
    status=1
fi
rm -f "$display_file"
start_wine
ready=$(date +%s)
if ((${#run[@]})); then run_suites "${run[@]}" || status=1; fi
# Signing with a throwaway certificate: the programs, the installer and the uninstaller it writes.
bash tests/windows/signing_test.sh || status=1
# Installers of two versions: the upgrade, the refused downgrade.
bash tests/windows/installer_upgrade_test.sh || status=1

# Byte for byte what Linux's ffmpeg writes, on the driver's own argument lists.
fixtures=$(mktemp -d)
if bash tools/make-fixtures.sh "$fixtures" >/dev/null; then
    bash tools/compare-windows-sidecar.sh "$linux_build/bin/zafro-sidecar-outputs" \
        "$build/bin/zafro-sidecar-outputs.exe" "$fixtures" || status=1
else
    echo "windows tests: the fixtures could not be made" >&2
    status=1
fi
rm -rf "$fixtures"

echo "windows tests: build and wine start-up $((ready - started)) s, whole run $(($(date +%s) - started)) s"
exit $status
