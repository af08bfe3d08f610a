#!/usr/bin/env bash
# Fails when a C++ file of src/, tests/, tools/ or fuzz/ is not as .clang-format lays it out:
# check-format.sh [--fix] (with --fix, formats them in place instead).
set -uo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
    echo "format check: clang-format is not installed (tools/setup.sh installs it)"
    exit 1
fi
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- src tests tools fuzz |
    grep -E '\.(cpp|hpp|h)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = --fix ]; then
    "$format" -i "${files[@]}"
    exit 0
fi
unformatted=$("$format" --dry-run --Werror "${files[@]}" 2>&1 | sed -nE 's/^([^ :]+):[0-9]+:[0-9]+: (error|warning):.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
    sed 's/$/: not formatted (tools\/check-format.sh --fix)/' <<<"$unformatted"
    echo "format: $(wc -l <<<"$unformatted") of ${#files[@]} files not formatted"
    exit 1
fi
echo "format: ${#files[@]} files formatted"
