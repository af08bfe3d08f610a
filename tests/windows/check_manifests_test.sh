#!/usr/bin/env bash
# tools/check-windows-manifests.sh against small programs made here: one without resources (as ffmpeg.exe
# was), one whose manifest declares longPathAware, and manifests that Windows would not honour: the setting
# false, in the wrong namespace, or in a resource other than the one read at start; and one beside a
# resource named by a string.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../tools/check-windows-manifests.sh
cc=${CC:-x86_64-w64-mingw32-gcc-posix}
windres=${WINDRES:-x86_64-w64-mingw32-windres}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

echo 'int main(void) { return 0; }' >main.c
# manifest NAME RESOURCE_ID SETTINGS [RC_LINE]: a program NAME.exe whose manifest holds SETTINGS, with one
# more resource line if given.
manifest() {
    cat >"$1.manifest" <<XML
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      $3
    </windowsSettings>
  </application>
</assembly>
XML
    printf '%s\n' "${4:-}" "$2 24 \"$1.manifest\"" >"$1.rc"
    "$windres" -O coff -i "$1.rc" -o "$1.o" && "$cc" -o "$1.exe" main.c "$1.o"
}
settings='xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings"'
mkdir -p shipped
"$cc" -o bare.exe main.c &&
    manifest aware 1 "<longPathAware $settings>true</longPathAware>" &&
    manifest unaware 1 "<longPathAware $settings>false</longPathAware>" &&
    manifest elsewhere 1 '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</longPathAware>' &&
    manifest silent 1 "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>" &&
    manifest second 2 "<longPathAware $settings>true</longPathAware>" &&
    manifest named 1 "<longPathAware $settings>true</longPathAware>" 'ABOUT RCDATA "main.c"' &&
    cp aware.exe shipped/one.exe && cp aware.exe shipped/two.exe || {
    echo "check_manifests_test: the test programs could not be built" >&2
    exit 1
}

passed=0
failed=0
# expected status, a text the output must hold, then the files or folders checked
expect() {
    local want=$1 text=$2
    shift 2
    local output status
    output=$(bash "$check" "$@" 2>&1)
    status=$?
    if { [ "$want" = pass ] && ((status == 0)); } || { [ "$want" = fail ] && ((status != 0)); }; then
        if [[ $output == *"$text"* ]]; then
            passed=$((passed + 1))
            return
        fi
    fi
    echo "check_manifests_test: $* (expected $want with \"$text\", status $status): $output" >&2
    failed=$((failed + 1))
}
expect pass "1 programs declare longPathAware" aware.exe
expect pass "2 programs declare longPathAware" shipped
# A resource named by a string comes first in the file.
expect pass "1 programs declare longPathAware" named.exe
expect fail "bare.exe: no resources" bare.exe
expect fail "unaware.exe: longPathAware is not true" unaware.exe
expect fail "elsewhere.exe: longPathAware outside the 2016 WindowsSettings namespace" elsewhere.exe
expect fail "silent.exe: its manifest does not declare longPathAware" silent.exe
expect fail "second.exe: no application manifest" second.exe
expect fail "bare.exe" shipped bare.exe
mkdir empty
expect fail "no .exe" empty
expect fail "nothing-here: no such file" nothing-here
echo "check_manifests_test: $passed passed, $failed failed"
((failed == 0))
