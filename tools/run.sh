#!/usr/bin/env bash
# Installs what is missing, builds, packages and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh app
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAFRO_TESTS=OFF >/dev/null
cmake --build build --target package-app -j "$(nproc)"
exec dist/zafro-gif/zafro-gif
