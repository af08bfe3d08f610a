#!/usr/bin/env bash
# Fails when a shipped Windows program has no application manifest declaring longPathAware:
#   check-windows-manifests.sh FILE_OR_FOLDER...
# Every .exe found is read back with windres; its manifest (resource 1 of type 24, the one Windows reads
# when the process starts) must set longPathAware to true in the 2016 WindowsSettings namespace, the only
# place Windows looks for it.
set -uo pipefail
windres=${ZAFRO_WINDRES:-x86_64-w64-mingw32-windres}

files=()
for argument in "$@"; do
    if [ ! -e "$argument" ]; then
        echo "check-windows-manifests: $argument: no such file or folder" >&2
        exit 1
    elif [ -d "$argument" ]; then
        while IFS= read -r -d '' file; do files+=("$file"); done < <(find "$argument" -type f -iname '*.exe' -print0 | sort -z)
    else
        files+=("$argument")
    fi
done
if ((${#files[@]} == 0)); then
    echo "check-windows-manifests: no .exe to check in: $*" >&2
    exit 1
fi

# The text of resource 1 of type 24 in a .res file (windres's binary form: entries of DataSize, HeaderSize,
# type and name as 0xFFFF plus a number or as a string, the rest of the header, then the data, each
# entry aligned on 4 bytes); empty when there is none.
manifest_of() {
    local res=$1 at=0 size header type name field
    local -a bytes
    read -r -a bytes < <(od -An -v -tu1 "$res" | tr -s ' \n' '  ')
    local total=${#bytes[@]}
    u16() { echo $((bytes[$1] | bytes[$1 + 1] << 8)); }
    u32() { echo $((bytes[$1] | bytes[$1 + 1] << 8 | bytes[$1 + 2] << 16 | bytes[$1 + 3] << 24)); }
    # The type or name at $1: `number` is its number, or -1 for a string; `field` is where it ends.
    local number
    identifier() {
        if (($(u16 "$1") == 0xFFFF)); then
            number=$(u16 $(($1 + 2)))
            field=$(($1 + 4))
        else
            number=-1
            field=$1
            while ((field + 1 < total)) && (($(u16 "$field") != 0)); do field=$((field + 2)); done
            field=$((field + 2))
        fi
    }
    while ((at + 8 <= total)); do
        size=$(u32 "$at")
        header=$(u32 $((at + 4)))
        ((header < 16)) && return
        identifier $((at + 8))
        type=$number
        identifier "$field"
        name=$number
        if ((type == 24 && name == 1)); then
            tail -c +$((at + header + 1)) "$res" | head -c "$size"
            return
        fi
        at=$(((at + header + size + 3) / 4 * 4))
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for file in "${files[@]}"; do
    if ! listing=$("$windres" -i "$file" -O res -o "$scratch/resources.res" 2>&1); then
        echo "$file: no resources, so no manifest ($listing)" >&2
        status=1
        continue
    fi
    manifest=$(manifest_of "$scratch/resources.res" | tr '\r\n\t' '   ')
    if [ -z "$manifest" ]; then
        echo "$file: no application manifest (resource 1 of type 24)" >&2
        status=1
        continue
    fi
    # <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
    element=$(grep -oE '<longPathAware[^>]*>[[:space:]]*[A-Za-z]*[[:space:]]*</longPathAware>' <<<"$manifest")
    if [ -z "$element" ]; then
        echo "$file: its manifest does not declare longPathAware" >&2
        status=1
    elif ! grep -q 'xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings"' <<<"$element"; then
        echo "$file: longPathAware outside the 2016 WindowsSettings namespace: $element" >&2
        status=1
    elif ! grep -qiE '>[[:space:]]*true[[:space:]]*<' <<<"$element"; then
        echo "$file: longPathAware is not true: $element" >&2
        status=1
    fi
done
((status == 0)) && echo "check-windows-manifests: ${#files[@]} programs declare longPathAware"
exit $status
