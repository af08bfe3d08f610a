#!/usr/bin/env bash
# Signs Windows programs in place with a SHA-256 Authenticode signature (Debian's osslsigncode) when
# ZAFRO_SIGN_PKCS12 names the certificate (.p12/.pfx) and ZAFRO_SIGN_PASSWORD_FILE the file holding its
# password; ZAFRO_SIGN_TIMESTAMP_URL adds an RFC 3161 timestamp from that authority.
#   sign-windows.sh --enabled   status 0 when signing is set up, 1 when not, 2 when half set up
#   sign-windows.sh FILE...     signs each file; one already signed by its maker keeps its signature
# The password is read by osslsigncode from its file (-readpass): never on a command line, which other users
# of the machine can read. The certificate is read where it lies and never copied.
set -euo pipefail
objdump=${ZAFRO_OBJDUMP:-x86_64-w64-mingw32-objdump}
pkcs12=${ZAFRO_SIGN_PKCS12:-}
password_file=${ZAFRO_SIGN_PASSWORD_FILE:-}
timestamp_url=${ZAFRO_SIGN_TIMESTAMP_URL:-}

configured() {
    if [ -z "$pkcs12" ] && [ -z "$password_file" ]; then
        return 1
    fi
    if [ -z "$pkcs12" ] || [ -z "$password_file" ]; then
        echo "sign-windows: set both ZAFRO_SIGN_PKCS12 and ZAFRO_SIGN_PASSWORD_FILE, or neither" >&2
        return 2
    fi
    local file
    for file in "$pkcs12" "$password_file"; do
        [ -r "$file" ] || { echo "sign-windows: cannot read $file" >&2; return 2; }
    done
    command -v osslsigncode >/dev/null || {
        echo "sign-windows: osslsigncode is missing (tools/setup-windows.sh installs it)" >&2
        return 2
    }
}

# The size of the PE security directory (data directory entry 4): not 0 once a file carries a signature.
signed() {
    local size
    size=$("$objdump" -p "$1" | awk '/^Entry 4 / { print $4; exit }')
    [ -n "$size" ] && [ "$((16#$size))" -ne 0 ]
}

if [ "${1:-}" = --enabled ]; then
    status=0
    configured || status=$?
    exit "$status"
fi
(($#)) || { echo "usage: sign-windows.sh --enabled | FILE..." >&2; exit 2; }
configured || exit 2

for file in "$@"; do
    if signed "$file"; then
        echo "sign-windows: $(basename "$file") is already signed, kept" >&2
        continue
    fi
    # Beside the file, so the rename below replaces it whole; a failed signing leaves it untouched.
    # osslsigncode writes only a file that does not exist yet.
    scratch=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
    out=$scratch/$(basename "$file")
    arguments=(sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "ZAFRO GIF")
    [ -n "$timestamp_url" ] && arguments+=(-ts "$timestamp_url")
    if ! osslsigncode "${arguments[@]}" -in "$file" -out "$out" >"$out.log" 2>&1 || ! signed "$out"; then
        echo "sign-windows: could not sign $file:" >&2
        cat "$out.log" >&2
        rm -rf "$scratch"
        exit 1
    fi
    chmod --reference="$file" "$out"
    mv -f "$out" "$file"
    rm -rf "$scratch"
done
