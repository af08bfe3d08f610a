#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native suites (also under ASan + UBSan), the
# page's unit and browser tests, the window under Xvfb, and the Windows build under wine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh all || exit 1
jobs=$(nproc)

failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
step() {
    local name=$1
    shift
    echo "== $name"
    if "$@" 2>&1 | tee "$logs/$name.log"; then echo "== $name: ok"; else echo "== $name: FAILED"; failed=$((failed + 1)); fi
}

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

step "layers" bash tools/check-layers.sh
step "format" bash tools/check-format.sh
step "build" build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_TESTS=ON
step "native and shell tests" ctest --test-dir build --output-on-failure -j "$jobs"
step "sanitized build" build build-asan -DCMAKE_BUILD_TYPE=Debug -DZAFRO_SANITIZE=ON -DZAFRO_SHELL=OFF
step "sanitized native tests" ctest --test-dir build-asan --output-on-failure -j "$jobs"
# Installs the package on this machine, starts it under Xvfb, then purges it.
step "debian package" bash -c 'cmake --build build --target package-deb >/dev/null && bash tests/package/package_test.sh build'
step "fuzzing" bash tools/fuzz.sh 20
if [ -f web/package.json ]; then
    step "page tests" bash -c 'cd web && npm test'
fi
if [ -f tools/test-windows.sh ]; then
    step "windows tests" bash tools/test-windows.sh
fi

# One closing line for every runner: ctest's "out of N" and the page runner's "# pass / # fail" added up
# (a failing ctest entry may echo a node runner's counts too; only the page step's are its own).
totals=$(awk '
    /tests passed, [0-9]+ tests failed out of [0-9]+/ { passed += $(NF) - $(NF - 5); bad += $(NF - 5) }
    FILENAME ~ /page tests/ && /^# pass [0-9]+$/ { passed += $3 }
    FILENAME ~ /page tests/ && /^# fail [0-9]+$/ { bad += $3 }
    END { printf "%d %d", passed, bad }' "$logs"/*.log)
read -r passed failed_tests <<<"$totals"
echo
if ((failed)); then
    echo "test command: $failed step(s) failed"
    echo "tests: $passed passed, $failed_tests failed"
    exit 1
fi
echo "tests: $passed passed, $failed_tests failed"
