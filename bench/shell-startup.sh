#!/usr/bin/env bash
# Start-up of the packaged application under Xvfb: time from exec to the page's "ready", then the memory
# (RSS and PSS) of the application and of WebKit's processes. Usage: bench/shell-startup.sh [runs] [binary]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
binary=${2:-build/bin/zafro-gif}
[ -x "$binary" ] || { echo "no $binary: build first (cmake --build build --target zafro-gif)" >&2; exit 1; }

measure() {
    local binary=$1 runs=$2
    descendants() {
        local pid=$1 child
        echo "$pid"
        for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
    }
    for run in $(seq 1 "$runs"); do
        local log start pid ready=""
        log=$(mktemp)
        start=$(date +%s%N)
        G_MESSAGES_DEBUG=zafro "$binary" >"$log" 2>&1 &
        pid=$!
        for _ in $(seq 1 600); do
            if grep -q "page ready" "$log"; then ready=$(date +%s%N); break; fi
            sleep 0.01
        done
        if [ -z "$ready" ]; then echo "run $run: no ready within 6 s" >&2; kill "$pid"; rm -f "$log"; continue; fi
        sleep 1  # let the page settle before counting memory
        local rss=0 pss=0 count=0 names=""
        for p in $(descendants "$pid"); do
            [ -r /proc/"$p"/smaps_rollup ] || continue
            rss=$((rss + $(awk '/^Rss:/ {print $2}' /proc/"$p"/smaps_rollup)))
            pss=$((pss + $(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup)))
            count=$((count + 1))
            names+="$(tr -d '\n' </proc/"$p"/comm) "
        done
        printf 'run %d: ready after %d ms; %d processes (%s): RSS %d MiB, PSS %d MiB\n' "$run" \
            $(((ready - start) / 1000000)) "$count" "${names% }" $((rss / 1024)) $((pss / 1024))
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        rm -f "$log"
    done
}
export -f measure
exec tests/shell/with-display.sh bash -c 'measure "$0" "$1"' "$binary" "$runs"
