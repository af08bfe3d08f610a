#!/usr/bin/env bash
# The page's npm packages (Vite and the test tools), installed from the lock file when it changed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y nodejs npm
fi
if [ -f web/package-lock.json ]; then
    stamp=web/node_modules/.zafro-lock
    if ! cmp -s web/package-lock.json "$stamp" 2>/dev/null; then
        (cd web && npm ci --no-audit --no-fund)
        cp web/package-lock.json "$stamp"
    fi
fi
