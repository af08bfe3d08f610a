#!/usr/bin/env bash
# tools/sign-windows.sh and the installer's signing with a throwaway certificate made here: every signature
# checked with osslsigncode verify, the uninstaller's too (written by running the installer under wine, in
# the WINEPREFIX the caller set up), the password never on a command line, the certificate never copied.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sign=$root/tools/sign-windows.sh
cc=${CC:-x86_64-w64-mingw32-gcc-posix}
for tool in osslsigncode openssl makensis "$cc" wine rsvg-convert icotool python3; do
    command -v "$tool" >/dev/null || { echo "signing_test: $tool is missing (tools/setup-windows.sh)" >&2; exit 1; }
done
scratch=$(mktemp -d)
authority=
trap '[ -n "$authority" ] && kill "$authority" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

password=sesame-$RANDOM-$RANDOM
printf '%s\n' "$password" >password.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=ZAFRO GIF test" \
    -addext extendedKeyUsage=codeSigning 2>/dev/null &&
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.p12 -passout file:password.txt &&
    printf 'int main(void) { return 0; }\n' >program.c &&
    printf '__declspec(dllexport) int answer(void) { return 42; }\n' >library.c &&
    "$cc" -o program.exe program.c && "$cc" -shared -o library.dll library.c &&
    rsvg-convert -w 48 -h 48 -o icon.png "$root/resources/icon.svg" && icotool -c -o icon.ico icon.png || {
    echo "signing_test: the certificate or the test programs could not be made" >&2
    exit 1
}
rm -f key.pem

# A timestamping authority of our own on this machine (RFC 3161 through openssl ts), for the timestamp.
mkdir tsa
openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa/tsa.key -out tsa/tsa.pem -days 2 -subj "/CN=ZAFRO GIF test TSA" \
    -addext extendedKeyUsage=critical,timeStamping 2>/dev/null || { echo "signing_test: no TSA certificate" >&2; exit 1; }
echo 01 >tsa/serial
cat >tsa/tsa.cnf <<'CNF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
signer_cert = ./tsa.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
certs = ./tsa.pem
CNF
cat >tsa/serve.py <<'PY'
import http.server, os, subprocess, sys, tempfile
class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as folder:
            asked, answer = os.path.join(folder, "query"), os.path.join(folder, "reply")
            open(asked, "wb").write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", asked, "-out", answer],
                           check=True, capture_output=True)
            reply = open(answer, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Reply)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
(cd tsa && exec python3 serve.py >port.txt 2>serve.log) &
authority=$!
for _ in $(seq 1 50); do [ -s tsa/port.txt ] && break; sleep 0.1; done
timestamp_url=http://127.0.0.1:$(cat tsa/port.txt)

# Every osslsigncode run's arguments, to look for the password in them.
mkdir bin
cat >bin/osslsigncode <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$scratch/arguments.log"
exec $(command -v osslsigncode) "\$@"
SH
chmod +x bin/osslsigncode
export PATH=$scratch/bin:$PATH

passed=0
failed=0
check() {
    if "${@:2}"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $1" >&2
        failed=$((failed + 1))
    fi
}
verified() { osslsigncode verify -CAfile cert.pem -in "$1" >verify.log 2>&1 && grep -q 'Message digest algorithm *: SHA256' verify.log; }
unsigned() { ! osslsigncode verify -CAfile cert.pem -in "$1" >/dev/null 2>&1; }
status_is() {
    local want=$1 got=0
    shift
    "$@" >/dev/null 2>&1 || got=$?
    [ "$got" = "$want" ]
}
with() { env "$@"; }
full=(ZAFRO_SIGN_PKCS12=cert.p12 ZAFRO_SIGN_PASSWORD_FILE=password.txt)

# Whether signing is set up: description, expected status, the environment.
while IFS='|' read -r what want environment; do
    # shellcheck disable=SC2086
    check "--enabled: $what" status_is "$want" env -u ZAFRO_SIGN_PKCS12 -u ZAFRO_SIGN_PASSWORD_FILE $environment \
        bash "$sign" --enabled
done <<'CASES'
nothing given|1|
both given|0|ZAFRO_SIGN_PKCS12=cert.p12 ZAFRO_SIGN_PASSWORD_FILE=password.txt
certificate only|2|ZAFRO_SIGN_PKCS12=cert.p12
password only|2|ZAFRO_SIGN_PASSWORD_FILE=password.txt
certificate missing|2|ZAFRO_SIGN_PKCS12=absent.p12 ZAFRO_SIGN_PASSWORD_FILE=password.txt
password file missing|2|ZAFRO_SIGN_PKCS12=cert.p12 ZAFRO_SIGN_PASSWORD_FILE=absent.txt
CASES

# A wrong password fails and leaves the file as it was.
printf 'wrong\n' >wrong.txt
cp program.exe before.exe
check "wrong password fails" status_is 1 with ZAFRO_SIGN_PKCS12=cert.p12 ZAFRO_SIGN_PASSWORD_FILE=wrong.txt bash "$sign" program.exe
check "wrong password leaves the file" cmp -s program.exe before.exe
check "wrong password leaves no scratch file" test -z "$(find . -name '.signing.*')"

check "program and library signed" with "${full[@]}" bash "$sign" program.exe library.dll
check "program verifies" verified program.exe
check "library verifies" verified library.dll
check "signed program still runs" with WINEDEBUG=-all wine program.exe
cp program.exe signed-once.exe
check "a signed file is kept as it is" with "${full[@]}" bash "$sign" program.exe
check "kept byte for byte" cmp -s program.exe signed-once.exe

cp before.exe stamped.exe
check "signed with a timestamp" with "${full[@]}" ZAFRO_SIGN_TIMESTAMP_URL="$timestamp_url" bash "$sign" stamped.exe
stamp_verified() {
    osslsigncode verify -CAfile cert.pem -TSA-CAfile tsa/tsa.pem -in "$1" >stamp.log 2>&1 &&
        grep -q 'Timestamp Server Signature verification: ok' stamp.log
}
check "the timestamp verifies" stamp_verified stamped.exe
check "without the setting, no timestamp" eval '! stamp_verified program.exe'
check "an authority that does not answer fails the signing" status_is 1 with "${full[@]}" \
    ZAFRO_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ bash "$sign" before.exe

# The installer of a staged folder, unsigned then signed.
mkdir -p stage/licences
cp before.exe stage/zafro-gif.exe
printf 'notice\n' >stage/licences/notice.txt
check "unsigned installer built" with -u ZAFRO_SIGN_PKCS12 -u ZAFRO_SIGN_PASSWORD_FILE \
    bash "$root/tools/build-installer.sh" "$scratch/stage" "$scratch/icon.ico" "$scratch/plain-setup.exe"
check "unsigned installer carries no signature" unsigned plain-setup.exe
check "half set up refuses to build" status_is 1 with -u ZAFRO_SIGN_PASSWORD_FILE ZAFRO_SIGN_PKCS12="$scratch/cert.p12" \
    bash "$root/tools/build-installer.sh" "$scratch/stage" "$scratch/icon.ico" "$scratch/half-setup.exe"
check "signed installer built" with "${full[@]}" ZAFRO_SIGN_PKCS12="$scratch/cert.p12" \
    ZAFRO_SIGN_PASSWORD_FILE="$scratch/password.txt" \
    bash "$root/tools/build-installer.sh" "$scratch/stage" "$scratch/icon.ico" "$scratch/out/zafro-gif-setup.exe"
check "installer verifies" verified out/zafro-gif-setup.exe
target=$scratch/installed
check "signed installer installs" with WINEDEBUG=-all wine out/zafro-gif-setup.exe /S "/D=$(winepath -w "$target" 2>/dev/null)"
check "uninstaller verifies" verified "$target/uninstall.exe"
with WINEDEBUG=-all wine "$target/uninstall.exe" /S "_?=$(winepath -w "$target" 2>/dev/null)" >/dev/null 2>&1

check "password never on a command line" eval '! grep -qF -- "$password" arguments.log'
check "osslsigncode was run" test -s arguments.log
copies=$(find out stage "$target" -type f -exec cmp -s cert.p12 {} \; -print 2>/dev/null)
check "certificate never copied" test -z "$copies"

echo "signing_test: $passed passed, $failed failed"
((failed == 0))
