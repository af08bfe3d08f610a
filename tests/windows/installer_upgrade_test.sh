#!/usr/bin/env bash
# Installers of two versions of a small staged folder under wine (WINEPREFIX from the caller), as a user
# upgrades: the newer one removes the files only the older one installed and keeps the user's data; the
# older one over the newer asks first, and silently refuses (status 3).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cc=${CC:-x86_64-w64-mingw32-gcc-posix}
for tool in makensis "$cc" wine rsvg-convert icotool; do
    command -v "$tool" >/dev/null || { echo "installer_upgrade_test: $tool is missing (tools/setup-windows.sh)" >&2; exit 1; }
done
scratch=$(mktemp -d)
cd "$scratch" || exit 1
printf 'int main(void) { return 0; }\n' >program.c
"$cc" -o program.exe program.c && rsvg-convert -w 48 -h 48 -o icon.png "$root/resources/icon.svg" &&
    icotool -c -o icon.ico icon.png || { echo "installer_upgrade_test: the test files could not be made" >&2; exit 1; }

for version in 0.0.9 0.1.0; do
    mkdir -p "stage-$version/licences"
    cp program.exe "stage-$version/zafro-gif.exe"
    printf 'notice %s\n' "$version" >"stage-$version/licences/notice.txt"
done
# What only the old version shipped.
printf 'old\n' >stage-0.0.9/extra-one.txt
mkdir -p stage-0.0.9/old-folder && printf 'old\n' >stage-0.0.9/old-folder/extra-two.txt
for version in 0.0.9 0.1.0; do
    ZAFRO_INSTALLER_VERSION=$version bash "$root/tools/build-installer.sh" "$scratch/stage-$version" \
        "$scratch/icon.ico" "$scratch/zafro-gif-setup-$version.exe" >/dev/null ||
        { echo "installer_upgrade_test: the $version installer could not be built" >&2; exit 1; }
done

target=$scratch/installed
target_windows=$(winepath -w "$target" 2>/dev/null)
data=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
data_unix=$(winepath -u "$data\\com.zafro.gif" 2>/dev/null)
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZAFRO GIF'
installed_version() { wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ { print $3 }'; }
cleanup() {
    [ -f "$target/uninstall.exe" ] && wine "$target/uninstall.exe" /S "_?=$target_windows" >/dev/null 2>&1
    wine reg delete "$key" /f >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT

passed=0
failed=0
check() {
    if "${@:2}"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $1" >&2
        failed=$((failed + 1))
    fi
}
status_is() {
    local want=$1 got=0
    shift
    "$@" >/dev/null 2>&1 || got=$?
    [ "$got" = "$want" ]
}

check "0.0.9 installs" status_is 0 wine zafro-gif-setup-0.0.9.exe /S "/D=$target_windows"
check "0.0.9 files there" test -f "$target/extra-one.txt" -a -f "$target/old-folder/extra-two.txt"
check "0.0.9 recorded" test "$(installed_version)" = 0.0.9
mkdir -p "$data_unix/EBWebView" && printf '{}' >"$data_unix/EBWebView/Preferences"
check "0.1.0 over it" status_is 0 wine zafro-gif-setup-0.1.0.exe /S "/D=$target_windows"
check "0.1.0 recorded" test "$(installed_version)" = 0.1.0
check "the old version's own files gone" test ! -e "$target/extra-one.txt" -a ! -e "$target/old-folder"
check "the new version's files there" test -f "$target/zafro-gif.exe" -a -f "$target/uninstall.exe"
check "licence of the new version" grep -q 'notice 0.1.0' "$target/licences/notice.txt"
check "the user's data kept" test -f "$data_unix/EBWebView/Preferences"
check "a silent downgrade is refused" status_is 3 wine zafro-gif-setup-0.0.9.exe /S "/D=$target_windows"
check "still 0.1.0" test "$(installed_version)" = 0.1.0
check "0.1.0 again over itself" status_is 0 wine zafro-gif-setup-0.1.0.exe /S "/D=$target_windows"
check "the uninstall in place" status_is 0 wine "$target/uninstall.exe" /S "_?=$target_windows"
check "the program's files gone" test ! -e "$target/zafro-gif.exe"
check "the data folder gone" test ! -e "$data_unix"
for _ in $(seq 1 50); do [ -e "$target" ] || break; sleep 0.2; done
check "the folder itself gone" test ! -e "$target"

echo "installer_upgrade_test: $passed passed, $failed failed"
((failed == 0))
