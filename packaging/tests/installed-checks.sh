#!/usr/bin/env bash
# The package test's checks, run by package-test.sh where the build tree is
# out of reach: installs DEB into the scratch dpkg ROOT, checks the installed
# suite from its own files, updates it, removes it and purges it.
# Arguments: DEB ROOT WORK BUILD (BUILD only to check that nothing names it).
# WORK holds copies of the test peers: parlow-sim and channel-provider.
set -euo pipefail
deb=$1 root=$2 work=$3 build=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
dpkg_args=(--root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless --force-depends)
[ "$(id -u)" -ne 0 ] && dpkg_args+=(--force-not-root)
# Run from a folder holding a library of the suite's name: nothing may load it.
mkdir -p "$work/decoy"
cp /bin/true "$work/decoy/halvorovido64.so"
cd "$work/decoy"
reg() { HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" "$@"; }
# True while process $1 runs: one that ended is gone, or a zombie until its
# parent (here, whatever adopted it) reaps it.
running() { [ -n "$(sed -n 's/.*) \([^Z]\) .*/\1/p' "/proc/$1/stat" 2>/dev/null)" ]; }

dpkg "${dpkg_args[@]}" --install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg --install"; }

for f in usr/bin/halvo-tapisrv usr/bin/halvo-config usr/bin/halvo-rtpmon usr/lib/halvo/halvortpmon64.so \
         usr/bin/Bootreg usr/bin/Carryover usr/bin/halvo-reg usr/bin/halvo-tapi \
         usr/bin/halvo-store-login usr/bin/Provsetup usr/bin/halvo-regsvr usr/bin/halvo-kestrav \
         usr/lib/halvo/QuenfelNTWave.so usr/lib/halvo/libCredseal.so usr/lib/halvo/libasound_module_pcm_halvo.so \
         usr/lib/halvo/HalvoTSP001.tsp usr/lib/halvo/HalvoTSP002.tsp usr/lib/halvo/halvorovido64.so \
         usr/lib/halvo/halvortppcm1664.so usr/lib/halvo/halvortpg711a64.so usr/lib/halvo/halvortpg711u64.so \
         usr/lib/halvo/halvortpg72964.so usr/lib/systemd/system/halvo-tapisrv.service \
         usr/lib/systemd/system/halvo-kestrav.service usr/share/alsa/alsa.conf.d/50-halvo.conf \
         usr/share/doc/halvotsp/copyright usr/share/doc/halvotsp/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package does not install /$f"
done

# Every installed program has its manual page.
for f in "$root"/usr/bin/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$f").1.gz" ] || fail "$(basename "$f") has no manual page"
done

# Every installed ELF finds what it links against, from its own folder's
# relative search path: no build tree, no empty entry, no absolute folder.
elves=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q 'ELF' || continue
  elves=$((elves + 1))
  runpath=$(objdump -p "$f" | awk '$1 == "RUNPATH" || $1 == "RPATH" { print $2 }')
  if [ -n "$runpath" ]; then
    case ":$runpath:" in
      *::*) fail "${f#"$root"} has an empty search path entry ($runpath)" ;;
    esac
    IFS=: read -r -a entries <<<"$runpath"
    for e in "${entries[@]}"; do
      case "$e" in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "${f#"$root"} searches $e (search path $runpath); only \$ORIGIN-relative folders are allowed" ;;
      esac
    done
  fi
  missing=$(ldd "$f" 2>&1 | grep 'not found' || true)
  [ -z "$missing" ] || fail "${f#"$root"}: $missing"
  objdump -h "$f" | grep -q '\.debug_info' && fail "${f#"$root"} is not stripped"
done < <(find "$root/usr" -type f -print0)
[ "$elves" -ge 22 ] || fail "only $elves ELF files were checked"
# No installed file names a folder of the build machine: the clone (the
# sources' paths in messages) or the build tree. A sanitized build's checks
# name the sources by the paths clang was given (it maps neither their source
# locations nor its lambdas' names); the optimised build, which is shipped,
# checks the clone.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
folders=("$source_dir" "$build")
[ -z "${HALVO_SANITIZED_BUILD:-}" ] || folders=("$build")
for folder in "${folders[@]}"; do
  named=$(grep -rlF "$folder" "$root/usr" "$root/etc"; find "$root/usr" -name '*.gz' -exec zgrep -lF "$folder" {} + || true)
  [ -z "$named" ] || fail "installed files name the build machine's folder $folder: $named"
done

# The units and the ALSA configuration name the package's own paths.
kestrav_unit="$root/usr/lib/systemd/system/halvo-kestrav.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$kestrav_unit")
[ "${exec_start%% *}" = /usr/bin/halvo-kestrav ] || fail "the daemon's unit starts ${exec_start%% *}"
for unit in "$kestrav_unit" "$root/usr/lib/systemd/system/halvo-tapisrv.service"; do
  grep -qx 'WorkingDirectory=/' "$unit" || fail "$(basename "$unit") does not start in /"
  grep -qx 'RuntimeDirectory=halvo' "$unit" || fail "$(basename "$unit") does not get /run/halvo from systemd"
done
plugin=$(sed -n 's/^[[:space:]]*lib "\(.*\)"/\1/p' "$root/usr/share/alsa/alsa.conf.d/50-halvo.conf")
[ "$plugin" = /usr/lib/halvo/libasound_module_pcm_halvo.so ] || fail "the ALSA configuration names $plugin"
[ -f "$root$plugin" ] || fail "the ALSA configuration's plug-in $plugin is not installed"
[ "$(readlink "$root/etc/alsa/conf.d/50-halvo.conf")" = /usr/share/alsa/alsa.conf.d/50-halvo.conf ] ||
  fail "the ALSA configuration is not linked into /etc/alsa/conf.d, where ALSA reads it"

# The group the daemon's devices are open to.
grep -q '^halvo:' "$root/etc/group" || fail "postinst did not make the halvo group"

# The login left for the installation is stored where the provider reads it
# (the network service's hive on the reported default version 6.1), through
# the real password library; the file is gone and no password was printed.
[ ! -e "$root/etc/halvo/install-login" ] || { cat "$work/install.log" >&2; fail "the login file was not used"; }
grep -q installer-secret "$work/install.log" && fail "the installation printed the password"
login_key='HKU\S-1-5-20\Software\Halvo Systems, Inc.\Halvo TSP\Halvo TSP001'
reg query "$login_key" >"$work/login.txt" 2>&1 || true
grep -q 'UserName' "$work/login.txt" && grep -q 'UsingBinaryPassword' "$work/login.txt" ||
  { cat "$work/login.txt" "$work/install.log" >&2; fail "the login was not stored"; }
# The stored password: a 16-byte IV and the AES-128-CBC ciphertext under the
# machine's key (its 15 letters and a zero byte), which openssl decrypts.
sealed=$(awk '$1 == "Password" && $2 == "REG_BINARY" { print $3 }' "$work/login.txt")
key=$( (printf 'qzkvbnmwplrtxsd'; printf '\0') | od -An -tx1 | tr -d ' \n')
plain=$(printf '%b' "$(printf '%s' "${sealed:32}" | sed 's/../\\x&/g')" | openssl enc -d -aes-128-cbc -K "$key" -iv "${sealed:0:32}" 2>&1) || true
[ "$plain" = installer-secret ] || { cat "$work/login.txt" >&2; fail "the stored password does not decrypt to what was written ($plain)"; }

# The settings the earlier installation left are this installation's now.
saved='HKU\S-1-5-20\Software\Halvo Systems, Inc.'
reg query "$saved\Halvo TSP\Halvo TSP002" /v HalvoTSPConfigLang 2>&1 | grep -q 0x407 ||
  fail "the saved settings of the earlier installation were not taken over"
reg query "$saved\ROVIdo" /v Marker 2>&1 | grep -q earlier || fail "the media library's saved settings were not taken over"
reg query "$saved\Halvo TSP_Temp" >/dev/null 2>&1 && fail "the saved copy of the settings was left"

# The providers start the update program below the recorded install directory.
reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\HalvoTSP.TSP' /v Path >"$work/path.txt" 2>&1 || true
grep -qF "$root/usr" "$work/path.txt" || { cat "$work/path.txt" >&2; fail "the install directory is not recorded"; }

# The wave server's class names the installed module.
wave_class='HKLM\Software\Classes\CLSID\{BFDC21F3-27B6-4A7B-B58B-5D2B38F52584}\InprocServer32'
reg query "$wave_class" >"$work/wave.txt" 2>&1 || true
grep -qF "$root/usr/lib/halvo/QuenfelNTWave.so" "$work/wave.txt" || \
  { cat "$work/wave.txt" "$work/install.log" >&2; fail "the wave server's class is not registered"; }

list() { reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Telephony\Providers' 2>/dev/null || true; }
providers=$(list)
for n in 001 002; do
  grep -q "HalvoTSP$n.tsp" <<<"$providers" || { echo "$providers" >&2; fail "HalvoTSP$n.tsp is not on the provider list after install"; }
done
[ "$(grep -c 'ProviderFileName' <<<"$providers")" -eq 2 ] || fail "the provider list does not hold exactly two providers"

# Installing again (an upgrade to the same version) keeps one entry each.
dpkg "${dpkg_args[@]}" --install "$deb" >"$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log" >&2; fail "reinstall"; }
[ "$(list | grep -c 'ProviderFileName')" -eq 2 ] || fail "a reinstall changed the number of providers listed"

# The configuration program from the installed files: both instances are
# listed, a setting stored through its pages' rules reads back, and its page
# answers on loopback (the printed address, opened once, gives the sheet).
config() { HALVO_ROOT="$root" "$root/usr/bin/halvo-config" "$@"; }
config list >"$work/config-list.txt" 2>&1 || true
grep -q HalvoTSP002 "$work/config-list.txt" || { cat "$work/config-list.txt" >&2; fail "halvo-config does not list both instances"; }
config --instance 1 set HeartBeatInterval=45 >"$work/config-set.txt" 2>&1 ||
  { cat "$work/config-set.txt" >&2; fail "halvo-config --instance 1 set did not store"; }
[ "$(config --instance 1 get HeartBeatInterval 2>&1)" = HeartBeatInterval=45 ] ||
  fail "halvo-config --instance 1 get does not read back what set stored: $(config --instance 1 get HeartBeatInterval 2>&1)"
HALVO_ROOT="$root" "$root/usr/bin/halvo-config" >"$work/config-page.txt" 2>&1 &
config_page=$!
for _ in $(seq 300); do
  grep -q '^http://127\.0\.0\.1:' "$work/config-page.txt" && break
  kill -0 "$config_page" 2>/dev/null || break
  sleep 0.1
done
url=$(grep -m1 '^http://127\.0\.0\.1:' "$work/config-page.txt" || true)
[ -n "$url" ] || { cat "$work/config-page.txt" >&2; fail "halvo-config did not serve its page"; }
python3 - "$url" >"$work/config-page.html" 2>&1 <<'PY' || { cat "$work/config-page.html" >&2; fail "the page of halvo-config did not answer"; }
import http.cookiejar, sys, urllib.request
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
sys.stdout.write(opener.open(sys.argv[1], timeout=30).read().decode())
PY
grep -q 'HalvoTSP001\.tsp' "$work/config-page.html" || { cat "$work/config-page.html" >&2; fail "the page of halvo-config does not list the instances"; }
kill -TERM "$config_page"
wait "$config_page" || fail "halvo-config ended with status $? on SIGTERM"

# The media counters of a running stream, read by the installed halvo-rtpmon:
# the installed media library sends a tone through halvo-media on a channel
# that a provider's side (a test program, loading the installed library too)
# registered, to a UDP sink on loopback.
rtpmon() { HALVO_ROOT="$root" "$root/usr/bin/halvo-rtpmon" "$@"; }
rtpmon register >"$work/rtpmon-register.txt" 2>&1 || { cat "$work/rtpmon-register.txt" >&2; fail "halvo-rtpmon register"; }
sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/tone.wav" synth 2 sine 440
python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
while s.recv(2048): pass' >"$work/sink.txt" &
sink=$!
for _ in $(seq 300); do [ -s "$work/sink.txt" ] && break; sleep 0.1; done
far=$(cat "$work/sink.txt")
first=$((20000 + RANDOM % 20000))
mkfifo "$work/channel-keys"
LD_LIBRARY_PATH="$root/usr/lib/halvo" HALVO_ROOT="$root" "$work/channel-provider" 7 2 "$first" "$far" \
  <"$work/channel-keys" >"$work/channel.txt" 2>&1 &
channel=$!
exec 3>"$work/channel-keys"
key=$(openssl rand -hex 30)
echo "$key $key" >&3
for _ in $(seq 300); do grep -q '^ready' "$work/channel.txt" && break; kill -0 "$channel" 2>/dev/null || break; sleep 0.1; done
grep -q '^ready' "$work/channel.txt" || { cat "$work/channel.txt" >&2; fail "the channel was not registered"; }
HALVO_ROOT="$root" "$root/usr/bin/halvo-media" --channel 7 --play "$work/tone.wav" --first-port "$first" --pairs 2 \
  --local-address 127.0.0.1 >"$work/media.txt" 2>&1 &
media=$!
sent=
for _ in $(seq 100); do
  sent=$(rtpmon 2>/dev/null | awk -v s="rtp_library_BytesSend{rtp_instance=\"O R=127.0.0.1:$far " \
    'index($0, s) == 1 && $NF > 0 { print $NF }')
  [ -n "$sent" ] && break
  kill -0 "$media" 2>/dev/null || break
  sleep 0.1
done
media_rc=0; wait "$media" || media_rc=$?
exec 3>&-
wait "$channel" || true
kill "$sink" 2>/dev/null; wait "$sink" 2>/dev/null || true
[ "$media_rc" -eq 0 ] || { cat "$work/media.txt" >&2; fail "halvo-media did not play through the installed media library"; }
[ -n "$sent" ] || { rtpmon >&2 || true; fail "halvo-rtpmon showed no bytes sent by the running stream"; }

# Where the mounts are private, the machine's /usr and /etc are seen with the
# package's files laid over them, as on a machine it was installed on.
machine_view=0
if [ "${HALVO_PRIVATE_MOUNTS:-}" = 1 ] &&
   mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr 2>/dev/null; then
  if mount -t overlay overlay -o "lowerdir=$root/etc:/etc" /etc 2>/dev/null; then
    machine_view=1
  else
    umount /usr
  fi
fi
[ "$machine_view" = 1 ] || echo "note: no overlay mounts here; the ALSA checks are left out" >&2

# The wave driver's daemon from its unit's command line, on one card; a
# second one on the same root is refused and the first keeps its devices.
reg add 'HKLM\SYSTEM\CurrentControlSet\Services\Kestrav\Parameters\Card0' /f >/dev/null
read -r -a kestrav_cmd <<<"$exec_start"
kestrav_cmd[0]="$root${kestrav_cmd[0]}"
# The daemon looks its group up in the machine's group file: the scratch
# root's is laid over it in the machine's view, else the group's number is given.
if [ "$machine_view" != 1 ]; then
  gid=$(awk -F: '$1 == "halvo" { print $3 }' "$root/etc/group")
  kestrav_cmd=("${kestrav_cmd[@]/#halvo/$gid}")
fi
HALVO_ROOT="$root" "${kestrav_cmd[@]}" >"$work/kestrav.log" 2>&1 &
kestrav=$!
for _ in $(seq 600); do
  grep -q ready "$work/kestrav.log" && break
  kill -0 "$kestrav" 2>/dev/null || break
  sleep 0.1
done
grep -q ready "$work/kestrav.log" || { cat "$work/kestrav.log" >&2; fail "halvo-kestrav did not start from its unit's command line"; }
[ -S "$root/run/halvo/dev/KvWaveOut0" ] || fail "halvo-kestrav made no wave unit"
if HALVO_ROOT="$root" "${kestrav_cmd[@]}" >"$work/kestrav2.log" 2>&1; then fail "a second halvo-kestrav started"; fi
grep -q 'another halvo-kestrav serves this root' "$work/kestrav2.log" || { cat "$work/kestrav2.log" >&2; fail "the second halvo-kestrav did not say why it ended"; }
[ -S "$root/run/halvo/dev/KvWaveOut0" ] || fail "the second halvo-kestrav took the first one's devices"

# aplay and arecord reach the unit through the installed ALSA configuration
# (the link in /etc/alsa/conf.d) and plug-in: a second of audio each way. A
# sanitized build's plug-in cannot be loaded by them (they do not carry the
# sanitizer's runtime); its optimised build checks this.
if [ -n "${HALVO_SANITIZED_BUILD:-}" ]; then
  echo "skipped in a sanitized build: aplay and arecord through the installed ALSA configuration"
elif [ "$machine_view" = 1 ]; then
  aplay -L 2>/dev/null | grep -qx halvo || fail "ALSA does not list the halvo device from the installed configuration"
  head -c 16000 /dev/zero >"$work/second.raw"
  HALVO_ROOT="$root" timeout 120 aplay -q -D halvo:CARD=0,UNIT=1 -f S16_LE -r 8000 -c 1 "$work/second.raw" \
    >"$work/aplay.log" 2>&1 || { cat "$work/aplay.log" >&2; fail "aplay did not play into the unit"; }
  HALVO_ROOT="$root" timeout 120 arecord -q -D halvo:CARD=0,UNIT=0 -f S16_LE -r 8000 -c 1 -d 1 -t raw \
    "$work/recorded.raw" >"$work/arecord.log" 2>&1 || { cat "$work/arecord.log" >&2; fail "arecord did not record from the unit"; }
  [ "$(stat -c %s "$work/recorded.raw")" -eq 16000 ] || fail "arecord recorded $(stat -c %s "$work/recorded.raw") bytes, not a second"
fi

# The telephony service, run without a service manager, loads both providers
# from the installed files.
HALVO_ROOT="$root" "$root/usr/bin/halvo-tapisrv" >"$work/tapisrv.log" 2>&1 &
tapisrv=$!
for _ in $(seq 600); do
  grep -q '"state": "running"' "$root/run/halvo/tapisrv.status" 2>/dev/null && break
  kill -0 "$tapisrv" 2>/dev/null || break
  sleep 0.1
done
grep -q '"state": "running"' "$root/run/halvo/tapisrv.status" 2>/dev/null || { cat "$work/tapisrv.log" >&2; fail "halvo-tapisrv did not run"; }
[ "$(grep -c '"loaded": true' "$root/run/halvo/tapisrv.status")" -eq 2 ] ||
  { cat "$root/run/halvo/tapisrv.status" >&2; fail "the service did not load both providers"; }

# The installed provider, in the telephony-service host (halvo-tapi's default
# provider, found in the package's layout), logs in to the Parlow simulator
# with the login stored at installation (the simulator decrypts it with the
# machine's key) and places a call from its first line to its second,
# answered, held, retrieved and dropped.
address=127.54.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
(umask 077 && printf 'installer-secret\n' >"$work/sim-password")
HALVO_ROOT="$root" "$work/parlow-sim" --address "$address" --port 2748 --user installer-user \
  --password-file "$work/sim-password" --devices 2 --lines-per-device 1 --devices-in-service \
  >"$work/sim.log" 2>&1 </dev/null &
simulator=$!
for _ in $(seq 600); do
  grep -q '^parlow-sim listening on ' "$work/sim.log" && break
  kill -0 "$simulator" 2>/dev/null || break
  sleep 0.1
done
grep -q '^parlow-sim listening on ' "$work/sim.log" || { cat "$work/sim.log" >&2; fail "the simulator did not start"; }
{ printf 'config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=%s EnumAutomatedVoiceOnly=0\n' "$address"
  printf 'init\ndevices\nphone-open 0\nphone-open 1\n'
  grep -v '^#' "$source_dir/tools/halvo-tapi/scripts/call-between-lines.tapi"
  printf 'quit\n'; } >"$work/call.tapi"
HALVO_ROOT="$root" timeout 300 "$root/usr/bin/halvo-tapi" --script "$work/call.tapi" >"$work/call.log" 2>&1 ||
  { cat "$work/call.log" >&2; fail "halvo-tapi failed on the installed provider"; }
kill "$simulator" 2>/dev/null || true
grep -q '"command":"init","result":0,.*"lines":2' "$work/call.log" ||
  { cat "$work/call.log" "$work/sim.log" >&2; fail "the installed provider did not start with the simulator's two lines"; }
[ "$(grep -c '"command":"wait-state".*"found":true' "$work/call.log")" -eq 7 ] ||
  { cat "$work/call.log" >&2; fail "the call between the lines did not go through every state"; }
grep -q '"command":"quit","breaches":0' "$work/call.log" || { cat "$work/call.log" >&2; fail "the host's journal holds a breach"; }

# Updates that would roll the suite back, install another version than the
# offered one, or fetch an oversized answer are refused; the service runs on.
"$(dirname "$0")/update-refusals.sh" "$root" "$work" "$deb"
kill -0 "$tapisrv" 2>/dev/null || fail "halvo-tapisrv ended during the refused updates"

# An update with no service manager (a newer package, as the update program
# installs it): its postinst restarts both daemons, found by their pid files,
# and the new ones run on the new files only.
dpkg "${dpkg_args[@]}" --install "$work/update/halvotsp_1.0.1.deb" >"$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; fail "dpkg --install of the newer package"; }
pid_in() { head -n 1 "$root/run/halvo/$1.pid" 2>/dev/null | tr -cd 0-9; }
for _ in $(seq 300); do
  new_tapisrv=$(pid_in tapisrv) new_kestrav=$(pid_in kestrav)
  [ -n "$new_tapisrv" ] && [ "$new_tapisrv" != "$tapisrv" ] && [ -n "$new_kestrav" ] && [ "$new_kestrav" != "$kestrav" ] &&
    grep -q "\"pid\": $new_tapisrv," "$root/run/halvo/tapisrv.status" 2>/dev/null &&
    grep -q '"state": "running"' "$root/run/halvo/tapisrv.status" && break
  sleep 0.1
done
[ -n "$new_tapisrv" ] && [ "$new_tapisrv" != "$tapisrv" ] &&
  grep -q "\"pid\": $new_tapisrv," "$root/run/halvo/tapisrv.status" 2>/dev/null &&
  grep -q '"state": "running"' "$root/run/halvo/tapisrv.status" ||
  { cat "$work/update.log" "$work/tapisrv.log" >&2; fail "the update did not restart halvo-tapisrv"; }
[ "$(grep -c '"loaded": true' "$root/run/halvo/tapisrv.status")" -eq 2 ] ||
  { cat "$root/run/halvo/tapisrv.status" >&2; fail "the restarted service did not load both providers"; }
[ -n "$new_kestrav" ] && [ "$new_kestrav" != "$kestrav" ] || { cat "$work/update.log" >&2; fail "the update did not restart halvo-kestrav"; }
for pid in "$tapisrv" "$kestrav"; do
  running "$pid" && fail "process $pid of the earlier installation still runs after the update"
done
wait "$tapisrv" "$kestrav" 2>/dev/null || true
tapisrv=$new_tapisrv kestrav=$new_kestrav
grep -qF "$root/usr/lib/halvo/HalvoTSP001.tsp" "/proc/$tapisrv/maps" || fail "the restarted service maps no installed provider"
for pid in "$tapisrv" "$kestrav"; do
  ! grep '(deleted)' "/proc/$pid/maps" >&2 || fail "process $pid ($(readlink "/proc/$pid/exe")) runs on deleted files after the update"
done

# A Provsetup running as the providers start it, waiting for an update offer.
reg add 'HKU\S-1-5-20\Software\Halvo Systems, Inc.\Halvo TSP' /v TerminateAutoInstall /t REG_DWORD /d 0 /f >/dev/null
HALVO_ROOT="$root" "$root/usr/bin/Provsetup" 001 >"$work/provsetup-left.log" 2>&1 </dev/null &
provsetup=$!
for _ in $(seq 300); do grep -q 'waiting for an update offer' "$work/provsetup-left.log" && break; sleep 0.1; done
grep -q 'waiting for an update offer' "$work/provsetup-left.log" || { cat "$work/provsetup-left.log" >&2; fail "Provsetup did not start"; }
# This root's objects in /dev/shm (package-test.sh names their prefix).
shm_prefix=$PACKAGE_TEST_SHM_PREFIX
[ -e "/dev/shm/${shm_prefix}HalvoProvsetupMutexObject" ] || fail "Provsetup holds no named mutex ${shm_prefix}HalvoProvsetupMutexObject"

# Removal stops every program of the suite that runs (no service manager
# runs the daemons here), removes the named objects they left, and takes the
# providers off the list.
dpkg "${dpkg_args[@]}" --remove halvotsp >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg --remove"; }
for name in tapisrv kestrav provsetup; do
  pid=${!name}
  running "$pid" && { kill "$pid"; fail "removal left $name (process $pid) running"; }
done
wait "$provsetup" 2>/dev/null || true
[ ! -e "/dev/shm/${shm_prefix}HalvoProvsetupMutexObject" ] || fail "removal left Provsetup's named mutex in /dev/shm"
[ ! -e "$root/usr/bin/halvo-tapisrv" ] || fail "removal left /usr/bin/halvo-tapisrv"

# Purge leaves no file of the suite and its group gone: only dpkg's own
# records and the machine's group files remain in the scratch root.
dpkg "${dpkg_args[@]}" --purge halvotsp >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
left=$(cd "$root" && find . -mindepth 1 ! -type d | grep -v -e '^\./var/lib/dpkg/' -e '^\./var/log/dpkg\.log$' \
  -e '^\./etc/group-\?$' -e '^\./etc/gshadow-\?$' || true)
[ -z "$left" ] || fail "purge left: $left"
left=$(cd "$root" && find . -mindepth 1 -type d -name '*halvo*' || true)
[ -z "$left" ] || fail "purge left the folders: $left"
grep -q '^halvo:' "$root/etc/group" && fail "purge left the halvo group"
grep -q halvotsp "$root/var/lib/dpkg/status" && fail "dpkg still records halvotsp after purge"
# Nothing of the suite runs, and none of its named objects is left.
for dir in /proc/[0-9]*; do
  case "$(readlink "$dir/exe" 2>/dev/null)" in
    "$root"/*) fail "process ${dir#/proc/} of the suite runs after purge: $(readlink "$dir/exe")" ;;
  esac
done
left=$(cd /dev/shm && ls -d "$shm_prefix"* 2>/dev/null || true)
[ -z "$left" ] || fail "purge left in /dev/shm: $left"
exit 0
