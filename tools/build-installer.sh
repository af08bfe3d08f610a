#!/usr/bin/env bash
# Builds dist/zafro-gif-setup-<version>.exe with NSIS from the staged Windows package (the build's
# package-windows target stages it; its installer-windows target runs this):
# build-installer.sh [STAGED_FOLDER [ICON [OUTPUT]]]. The list of types for "Open with" is the page's own.
# When tools/sign-windows.sh is set up, the uninstaller and then the installer are signed as NSIS writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The one folder the installer is made from.
stage=${1:-$root/build-windows/package/zafro-gif}
icon=${2:-$root/build-windows/resources/windows/zafro-gif.ico}
version=$(sed -nE 's/^project\(zafro_gif VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
# A test may build another version's installer (ZAFRO_INSTALLER_VERSION).
version=${ZAFRO_INSTALLER_VERSION:-$version}
output=${3:-$root/dist/zafro-gif-setup-$version.exe}

command -v makensis >/dev/null || { echo "build-installer: makensis is missing (tools/setup-windows.sh installs nsis)" >&2; exit 1; }
[ -f "$stage/zafro-gif.exe" ] || { echo "build-installer: nothing staged in $stage (run tools/package-windows.sh)" >&2; exit 1; }
[ -n "$version" ] || { echo "build-installer: no version in CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ForEachType MACRO: MACRO for each extension the page accepts (web/src/constants.js), but .ts: TypeScript
# and Qt's translation files share it, and "Open with" would list ZAFRO GIF on every programmer's source file.
# MPEG-TS stays one click away in the program's own dialog.
extensions=$(sed -n '/^export const VIDEO_EXTENSIONS/,/\];/p' web/src/constants.js | grep -oE "'[a-z0-9]+'" | tr -d "'" |
    grep -vx ts)
[ -n "$extensions" ] || { echo "build-installer: no extensions found in web/src/constants.js" >&2; exit 1; }
{
    echo '!macro ForEachType MACRO'
    for extension in $extensions; do echo "    !insertmacro \${MACRO} $extension"; done
    echo '!macroend'
} >"$work/types.nsh"

# RemoveInstalledFiles: every staged file, then every staged folder from the deepest up (only if left empty).
{
    echo '!macro RemoveInstalledFiles'
    (cd "$stage" && find . -type f | sed 's|^\./||' | sort) | while read -r file; do
        echo "    Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r folder; do
        echo "    RMDir \"\$INSTDIR\\${folder//\//\\}\""
    done
    echo '!macroend'
} >"$work/files.nsh"

signing=()
if bash tools/sign-windows.sh --enabled; then
    signing=("-DSIGN=$root/tools/sign-windows.sh")
elif (($? == 2)); then
    exit 1
fi

mkdir -p "$(dirname "$output")"
rm -f "$output"
makensis -V2 -INPUTCHARSET UTF8 "${signing[@]}" \
    "-DVERSION=$version" "-DSOURCE=$stage" "-DICON=$icon" "-DOUTPUT=$output" \
    "-DTYPES=$work/types.nsh" "-DFILES=$work/files.nsh" tools/installer/zafro-gif.nsi
echo "${output#"$root"/}"
