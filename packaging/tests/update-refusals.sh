#!/usr/bin/env bash
# The installed update program, run from the scratch ROOT against an HTTPS
# server on loopback (openssl s_server, answers written whole), refuses a
# correctly signed package older than the installed one, one whose version
# differs from the offered one, and an answer that announces more than the
# limit; the installed version stays. Arguments: ROOT WORK DEB (the installed package).
set -euo pipefail
root=$1 work=$2/update deb=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/serve"
reg() { HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" "$@" >/dev/null; }
key='HKU\S-1-5-20\Software\Halvo Systems, Inc.\Halvo TSP'
installed=$(dpkg-deb --field "$deb" Version)

# The server's certificate (the update program's trusted authority) and the
# key that signs packages, whose public half the suite pins.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=updates \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/signing.key" 2>/dev/null
openssl pkey -in "$work/signing.key" -pubout -out "$root/etc/halvo/update-signing-key.pem"
cp "$work/server.pem" "$root/etc/halvo/update-ca.pem"
echo 127.0.0.1 >"$root/etc/halvo/update-hosts"

# An answer as the server sends it, with its length, and its signature's.
serve() {
  local name=$1 body=$2 announced=${3:-}
  openssl dgst -sha256 -sign "$work/signing.key" -out "$work/$name.sig" "$body"
  for part in "$name:$body" "$name.sig:$work/$name.sig"; do
    local file=${part%%:*} content=${part#*:}
    { printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %s\r\n\r\n' \
        "${announced:-$(stat -c %s "$content")}"
      cat "$content"; } >"$work/serve/$file"
    announced=
  done
}
# The installed package under another version, signed as a real one would be.
repack() {
  local version=$1
  rm -rf "$work/unpacked"
  dpkg-deb -R "$deb" "$work/unpacked"
  sed -i "s/^Version: .*/Version: $version/" "$work/unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -Zgzip -z1 -b "$work/unpacked" "$work/halvotsp_$version.deb" >/dev/null
  echo "$work/halvotsp_$version.deb"
}
serve older.deb "$(repack 0.9.0)"
serve other.deb "$(repack 1.0.1)"
head -c 4096 /dev/zero >"$work/short"
serve huge.deb "$work/short" $((600 * 1024 * 1024))

(cd "$work/serve" && exec openssl s_server -accept 127.0.0.1:0 -cert "$work/server.pem" -key "$work/server.key" \
  -HTTP) >"$work/server.log" 2>&1 &
server=$!
provsetup=
trap 'kill $server ${provsetup:-} 2>/dev/null || true' EXIT
for _ in $(seq 600); do grep -q '^ACCEPT' "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/^ACCEPT 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server.log")
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "openssl s_server did not start"; }

# The update program as the provider starts it, updating whenever an update is flagged.
reg add "$key" /v AutoUpdateSettings /t REG_DWORD /d 1 /f
reg add "$key" /v TSPVersion /t REG_SZ /d "$installed" /f
HALVO_ROOT="$root" "$root/usr/bin/Provsetup" 001 >"$work/provsetup.log" 2>&1 &
provsetup=$!
for _ in $(seq 600); do grep -q 'waiting for an update offer' "$work/provsetup.log" && break; sleep 0.1; done
grep -q 'waiting for an update offer' "$work/provsetup.log" || { cat "$work/provsetup.log" >&2; fail "Provsetup did not start"; }

# Each offer: its location and version, then the flag; the run ends with the
# status that says why the package was refused.
offer() {
  local path=$1 version=$2 said=$3 before
  before=$(grep -c . "$work/provsetup.log" || true)
  reg add "$key" /v PluginURL /t REG_SZ /d "https://127.0.0.1:$port/$path" /f
  reg add "$key" /v PluginVersion /t REG_SZ /d "$version" /f
  reg add "$key" /v UpdateAvailable /t REG_DWORD /d 1 /f
  for _ in $(seq 1200); do
    tail -n +"$((before + 1))" "$work/provsetup.log" | grep -qF "$said" && break
    kill -0 "$provsetup" 2>/dev/null || break
    sleep 0.1
  done
  tail -n +"$((before + 1))" "$work/provsetup.log" | grep -qF "$said" ||
    { cat "$work/provsetup.log" >&2; fail "the offer of $path as $version was not refused with: $said"; }
  # Installed as before, with both providers listed.
  dpkg-query --root="$root" -W -f='${Version} ${Status}' halvotsp | grep -qx "$installed install ok installed" ||
    fail "the installed halvotsp changed after the offer of $path"
  [ "$(HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" query \
      'HKLM\Software\Microsoft\Windows\CurrentVersion\Telephony\Providers' | grep -c ProviderFileName)" -eq 2 ] ||
    fail "the providers are not listed after the offer of $path"
}
offer older.deb 0.9.0 "is not newer than the installed one"
offer other.deb 9.9.9 "is not the version the server offered"
offer huge.deb 9.9.9 "HalvoTSP plugin download failed"
reg add "$key" /v TerminateAutoInstall /t REG_DWORD /d 1 /f
for _ in $(seq 600); do kill -0 "$provsetup" 2>/dev/null || break; sleep 0.1; done
kill -0 "$provsetup" 2>/dev/null && fail "Provsetup did not end on TerminateAutoInstall"
# Nothing of the refused downloads is left.
[ -z "$(ls -A "$root/var/lib/halvo/update" 2>/dev/null)" ] || fail "refused downloads were left in /var/lib/halvo/update"
exit 0
