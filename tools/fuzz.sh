#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a bounded time, all at once, from a
# copy of the committed corpus: fuzz.sh [SECONDS] (default 20). Fails when a target finds a crash, a leak
# or a hang; the input that did it is kept in build-fuzz/findings/.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
clang=$(command -v clang++-16 || true)
if [ -z "$clang" ]; then
    echo "fuzzing skipped: clang++-16 is not installed (tools/setup.sh installs it)"
    exit 0
fi
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_C_COMPILER="${clang/clang++/clang}" \
    >/dev/null && cmake --build build-fuzz -j8 || exit 1

targets=(records bridge_request probe_report progress_line path_text)
work=build-fuzz/run
rm -rf "$work"
mkdir -p build-fuzz/findings
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    cp fuzz/corpus/"$target"/* "$work/$target"/
    # -rss_limit_mb leaves room for the 50 MB values the seeds may grow into.
    build-fuzz/fuzz_"$target" "$work/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$target"- \
        >"$work/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=$((failed + 1)); fi
    runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$work/$target.log")
    time=$(awk '/stat::average_exec_per_sec/ { print $2 }' "$work/$target.log")
    echo "fuzz_$target: $status, ${runs:-?} runs, ${time:-?} exec/s"
    if [ "$status" = FAILED ]; then grep -E 'ERROR|SUMMARY|Test unit written' "$work/$target.log" | head -5; fi
done
exit $((failed > 0))
