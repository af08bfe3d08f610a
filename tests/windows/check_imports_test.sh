#!/usr/bin/env bash
# tools/check-windows-imports.sh against small programs made here: one needing zlib1.dll (as
# zafro-gif.exe did through libz.dll.a), the same with zlib linked in, and one needing WebView2Loader.dll
# with and without the loader beside it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../tools/check-windows-imports.sh
cc=${CC:-x86_64-w64-mingw32-gcc-posix}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

cat >zlib.c <<'C'
#include <zlib.h>
int main(void) { return zlibVersion()[0] == '1' ? 0 : 1; }
C
cat >loader.c <<'C'
__declspec(dllexport) int loader_version(void) { return 1; }
C
cat >uses-loader.c <<'C'
__declspec(dllimport) int loader_version(void);
int main(void) { return loader_version() == 1 ? 0 : 1; }
C
mkdir -p dynamic static alone beside
"$cc" -o dynamic/zlib.exe zlib.c /usr/x86_64-w64-mingw32/lib/libz.dll.a &&
    "$cc" -static -o static/zlib.exe zlib.c -lz &&
    "$cc" -shared -o beside/WebView2Loader.dll loader.c -Wl,--out-implib,libloader.dll.a &&
    "$cc" -o beside/uses-loader.exe uses-loader.c libloader.dll.a &&
    cp beside/uses-loader.exe alone/ || {
    echo "check_imports_test: the test programs could not be built" >&2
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
    echo "check_imports_test: $* (expected $want with \"$text\", status $status): $output" >&2
    failed=$((failed + 1))
}
expect fail "dynamic/zlib.exe: imports zlib1.dll" dynamic/zlib.exe
expect pass "1 files import only Windows DLLs" static/zlib.exe
expect fail "imports WebView2Loader.dll, which is not beside it" alone/uses-loader.exe
expect pass "2 files import only Windows DLLs" beside
expect fail "zlib1.dll" static dynamic
mkdir empty
expect fail "no .exe or .dll" empty
expect fail "nothing-here: no such file" nothing-here
echo "check_imports_test: $passed passed, $failed failed"
((failed == 0))
