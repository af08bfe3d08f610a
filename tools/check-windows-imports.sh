#!/usr/bin/env bash
# Fails when a shipped Windows program or library imports a DLL that a stock Windows 10 does not have:
#   check-windows-imports.sh FILE_OR_FOLDER...
# Every .exe and .dll found is read with objdump; WebView2Loader.dll is accepted only where it lies
# beside the file that imports it.
set -uo pipefail
objdump=${ZAFRO_OBJDUMP:-x86_64-w64-mingw32-objdump}

# Windows' own libraries, in lower case.
system_dlls=" kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll comctl32.dll comdlg32.dll
    advapi32.dll shlwapi.dll ws2_32.dll bcrypt.dll msvcrt.dll ucrtbase.dll version.dll psapi.dll "

files=()
for argument in "$@"; do
    if [ ! -e "$argument" ]; then
        echo "check-windows-imports: $argument: no such file or folder" >&2
        exit 1
    elif [ -d "$argument" ]; then
        while IFS= read -r -d '' file; do files+=("$file"); done < <(find "$argument" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
    else
        files+=("$argument")
    fi
done
if ((${#files[@]} == 0)); then
    echo "check-windows-imports: no .exe or .dll to check in: $*" >&2
    exit 1
fi

status=0
for file in "${files[@]}"; do
    if ! table=$("$objdump" -p "$file" 2>&1); then
        echo "check-windows-imports: $file: not a Windows program ($table)" >&2
        status=1
        continue
    fi
    while read -r name; do
        lower=${name,,}
        case $lower in
            api-ms-win-crt-*.dll) continue ;;
            webview2loader.dll)
                [ -f "$(dirname "$file")/WebView2Loader.dll" ] && continue
                echo "$file: imports $name, which is not beside it" >&2
                status=1
                continue
                ;;
        esac
        [[ $system_dlls == *" $lower "* ]] && continue
        echo "$file: imports $name, outside the Windows DLLs allowed" >&2
        status=1
    done < <(sed -n 's/^[[:space:]]*DLL Name: *//p' <<<"$table" | tr -d '\r')
done
((status == 0)) && echo "check-windows-imports: ${#files[@]} files import only Windows DLLs"
exit $status
