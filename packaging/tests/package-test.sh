#!/usr/bin/env bash
# Builds the package from this build tree, installs it into a scratch dpkg
# root (never the machine's), checks what it holds and that its scripts put
# the providers on the telephony service's list, then removes it and checks
# that the providers are off the list and the files gone.
set -euo pipefail
build=$1
fake_credseal=${2:-}  # a stand-in for the password library, placed where the package looks for it
base=${HALVO_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$(ls "$work"/out/halvotsp_*_amd64.deb)
[ -f "$deb" ] || fail "no halvotsp_<version>_amd64.deb"

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
: >"$root/var/lib/dpkg/status"
dpkg_args=(--root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless --force-depends)
[ "$(id -u)" -ne 0 ] && dpkg_args+=(--force-not-root)
export PATH="/usr/sbin:/usr/bin:/sbin:/bin"
unset HALVO_ROOT HALVO_PROVIDER_DIR

# A login left for the installation, and the password library it goes through.
if [ -n "$fake_credseal" ]; then
  mkdir -p "$root/usr/lib/halvo" "$root/etc/halvo"
  cp "$fake_credseal" "$root/usr/lib/halvo/Credseal.so"
  (umask 077 && printf 'Instance=001\nUserName=installer-user\nPassword=installer-secret\n' >"$root/etc/halvo/install-login")
fi

dpkg "${dpkg_args[@]}" --install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg --install"; }
if [ -n "$fake_credseal" ]; then
  [ ! -e "$root/etc/halvo/install-login" ] || { cat "$work/install.log" >&2; fail "the login file was not used"; }
  grep -q installer-secret "$work/install.log" && fail "the installation printed the password"
  HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" query \
    'HKU\S-1-5-20\Software\Halvo Systems, Inc.\Halvo TSP\Halvo TSP001' >"$work/login.txt" 2>&1 || true
  grep -q installer-user "$work/login.txt" || { cat "$work/login.txt" "$work/install.log" >&2; fail "the login was not stored"; }
fi

for f in usr/bin/halvo-tapisrv usr/bin/Bootreg usr/bin/Carryover usr/bin/halvo-reg usr/bin/halvo-tapi \
         usr/bin/halvo-store-login usr/bin/Provsetup usr/bin/halvo-regsvr usr/lib/halvo/QuenfelNTWave.so \
         usr/lib/halvo/HalvoTSP001.tsp usr/lib/halvo/HalvoTSP002.tsp usr/lib/halvo/halvorovido64.so \
         usr/lib/halvo/halvortppcm1664.so usr/lib/halvo/halvortpg711a64.so usr/lib/halvo/halvortpg711u64.so \
         usr/lib/halvo/halvortpg72964.so usr/lib/systemd/system/halvo-tapisrv.service; do
  [ -f "$root/$f" ] || fail "the package does not install /$f"
done
[ -x "$root/usr/bin/halvo-tapisrv" ] || fail "halvo-tapisrv is not executable"

# The providers start the update program below the recorded install directory.
HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" query \
  'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\HalvoTSP.TSP' /v Path >"$work/path.txt" 2>&1 || true
grep -qF "$root/usr" "$work/path.txt" || { cat "$work/path.txt" >&2; fail "the install directory is not recorded"; }
[ -x "$root/usr/bin/Provsetup" ] || fail "the update program is not below the recorded install directory"

# The wave server's class names the installed module.
wave_class='HKLM\Software\Classes\CLSID\{BFDC21F3-27B6-4A7B-B58B-5D2B38F52584}\InprocServer32'
HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" query "$wave_class" >"$work/wave.txt" 2>&1 || true
grep -qF "$root/usr/lib/halvo/QuenfelNTWave.so" "$work/wave.txt" || \
  { cat "$work/wave.txt" "$work/install.log" >&2; fail "the wave server's class is not registered"; }

list() { HALVO_ROOT="$root" "$root/usr/bin/halvo-reg" query \
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Telephony\Providers' 2>/dev/null || true; }
providers=$(list)
for n in 001 002; do
  grep -q "HalvoTSP$n.tsp" <<<"$providers" || { echo "$providers" >&2; fail "HalvoTSP$n.tsp is not on the provider list after install"; }
done
# The bare names resolve to the installed files.
[ "$(grep -c 'ProviderFileName' <<<"$providers")" -eq 2 ] || fail "the provider list does not hold exactly two providers"

# Installing again (an upgrade to the same version) keeps one entry each.
dpkg "${dpkg_args[@]}" --install "$deb" >"$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log" >&2; fail "reinstall"; }
[ "$(list | grep -c 'ProviderFileName')" -eq 2 ] || fail "a reinstall changed the number of providers listed"

dpkg "${dpkg_args[@]}" --remove halvotsp >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg --remove"; }
[ ! -e "$root/usr/bin/halvo-tapisrv" ] || fail "removal left /usr/bin/halvo-tapisrv"
# The registry file stays (settings outlive the package); the list is empty.
HALVO_ROOT="$root" "$build/bin/halvo-reg" query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Telephony\Providers' \
  >"$work/after.txt" 2>&1 || true
grep -q "HalvoTSP00" "$work/after.txt" && { cat "$work/after.txt" >&2; fail "the providers are still listed after removal"; }
HALVO_ROOT="$root" "$build/bin/halvo-reg" query "$wave_class" >"$work/wave-after.txt" 2>&1 || true
grep -q "QuenfelNTWave" "$work/wave-after.txt" && { cat "$work/wave-after.txt" >&2; fail "the wave server's class is still registered after removal"; }
echo "package test passed: $(basename "$deb")"
