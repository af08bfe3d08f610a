#!/usr/bin/env bash
# The shell's build renders the application icon from resources/icon.svg with rsvg-convert.
set -euo pipefail
if ! dpkg-query -W -f='${Status}' librsvg2-bin 2>/dev/null | grep -q 'install ok installed'; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y librsvg2-bin
fi
