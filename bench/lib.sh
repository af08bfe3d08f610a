# Set-up and measuring helpers shared by the benchmarks; sourced from the project root.

# The build's driver and sidecar, in `bin` (BUILD names another build folder, default build).
bench_binaries() {
    bin=$PWD/${BUILD:-build}/bin
    [ -x "$bin/zafro-gif-invoke" ] && [ -x "$bin/ffmpeg" ] || { echo "build first: cmake --build ${BUILD:-build}" >&2; exit 1; }
}

# A scratch folder `work` (removed at exit) with the runs' own temporary folder and `out`.
bench_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/${1:-zafro-bench}.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    export TMPDIR=$work/tmp
    mkdir -p "$TMPDIR" "$work/out"
}

# A copy of the driver in `$work/recorder` whose "ffmpeg" only records each argument list it is given.
bench_recorder() {
    mkdir -p "$work/recorder"
    cp "$1" "$work/recorder/"
    cp bench/record-args.sh "$work/recorder/ffmpeg"
    chmod +x "$work/recorder/ffmpeg"
}

ff() { "${ffmpeg:-$bin/ffmpeg}" -hide_banner -loglevel error -y "$@"; }
now() { date +%s.%N; }
# Wall time of one command, in seconds.
seconds() {
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
