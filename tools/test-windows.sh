#!/usr/bin/env bash
# The Windows test command: cross-builds the core, the video driver, the command host and the test
# suites for x86_64 Windows (no shell), then runs the suites under wine with ctest.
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

bash tools/setup-windows.sh || exit 1

cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_SHELL=OFF -DZAFRO_TESTS=ON >/dev/null || exit 1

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
targets=(zafro_platform zafro_ffmpeg zafro_core zafro-gif-invoke zafro_windows_resources)
run=()
for suite in "${suites[@]}"; do
    # A shell script, not a target: ctest runs it first, as the fixture setup of the video tests.
    [ "$suite" = driver_fixtures ] && continue
    [[ " ${skipped_suites[*]} " == *" $suite "* ]] && continue
    targets+=("$suite")
    run+=("$suite")
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1

export WINEPREFIX=${ZAFRO_WINEPREFIX:-$cache/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# One wine server for the whole run, warmed up once, so each test does not pay wine's start-up.
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
wine "$build/bin/zafro-test-child.exe" exit 0 >/dev/null 2>&1
ready=$(date +%s)

pattern="^($(IFS='|'; echo "${run[*]}"))\$"
# GoogleTest reads its filter from the environment; wine hands the environment to the test programs.
if ((${#filter[@]})); then export GTEST_FILTER="-$(IFS=':'; echo "${filter[*]}")"; fi
# Wine, not our code, is the flaky part here: a process start may fail with "Internal error", or a test
# program that passed every test may hang in wine's process exit. A suite that fails is run once more, and
# the first failure stays in the log.
ctest --test-dir "$build" --output-on-failure -j "$run_jobs" -R "$pattern" --repeat until-pass:2
status=$?

echo "windows tests: build and wine start-up $((ready - started)) s, whole run $(($(date +%s) - started)) s"
exit $status
