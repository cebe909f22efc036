#!/usr/bin/env bash
# Builds the package from this build tree, installs it into a scratch dpkg
# root (never the machine's) and checks the installed suite from its own
# files with the build tree out of reach: what it holds, that its libraries
# and programs find each other, the group, the login stored through the real
# password library, the providers on the telephony service's list, the wave
# driver's daemon started from its unit's command line, the configuration
# program and the media counters; then that an update restarts the daemons
# run without a service manager on the new files, that removal stops every
# process of the suite, and that purge leaves no file, process or named object.
set -euo pipefail
build=$(cd "$1" && pwd)
simulator=$2  # the Parlow CTI simulator, a peer for the installed provider's call
channel_provider=$3  # a provider's side of a media channel, for a stream of the installed media library
here=$(cd "$(dirname "$0")" && pwd)
# The scratch root lies outside the build tree, which is hidden for the checks.
work=$(mktemp -d "${TMPDIR:-/tmp}/halvo-package-XXXXXX")
chmod 755 "$work"
lintian_pid=
PACKAGE_TEST_SHM_PREFIX=halvo.unset.
# A check that fails leaves the installed suite's processes running (removal
# would have stopped them): they are ended with the scratch root.
cleanup() {
  set +e  # every step, whatever the one before it found
  [ -z "$lintian_pid" ] || kill "$lintian_pid" 2>/dev/null
  for dir in /proc/[0-9]*; do
    case "$(readlink "$dir/exe" 2>/dev/null)" in
      "$work"/*) kill -KILL "${dir#/proc/}" 2>/dev/null ;;
    esac
  done
  rm -f /dev/shm/"$PACKAGE_TEST_SHM_PREFIX"*
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$(ls "$work"/out/halvotsp_*_amd64.deb)
[ -f "$deb" ] || fail "no halvotsp_<version>_amd64.deb"
# Debian's own checks of a package find no error and no warning in it (what
# they report as intended is overridden in the package, each with its reason).
# They read only the package file, so they run while the installed suite is checked.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 &
lintian_pid=$!

root="$work/root"
# The scratch root's objects in /dev/shm: halvo.<the FNV-1a hash of the root,
# as the programs reckon it>.NAME.
PACKAGE_TEST_SHM_PREFIX=$(python3 -c '
import sys
h = 1469598103934665603
for c in sys.argv[1].rstrip("/").encode():
    h = ((h ^ c) * 1099511628211) % 2**64
print("halvo.%016x." % h)' "$root")
export PACKAGE_TEST_SHM_PREFIX
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log" "$root/etc/halvo"
: >"$root/var/lib/dpkg/status"
# The group files a machine has, so that the group the package makes can be checked.
printf 'root:x:0:\n' >"$root/etc/group"
printf 'root:*::\n' >"$root/etc/gshadow"
export PATH="/usr/sbin:/usr/bin:/sbin:/bin"
unset HALVO_ROOT HALVO_PROVIDER_DIR HALVO_OS_VERSION

# Settings an earlier installation left, saved by Carryover before it was removed.
saved='HKU\S-1-5-20\Software\Halvo Systems, Inc.'
HALVO_ROOT="$root" "$build/bin/halvo-reg" add "$saved\Halvo TSP_Temp\Halvo TSP002" /v HalvoTSPConfigLang \
  /t REG_DWORD /d 0x407 >/dev/null
HALVO_ROOT="$root" "$build/bin/halvo-reg" add "$saved\ROVIdo_Temp" /v Marker /t REG_SZ /d earlier >/dev/null

# A login left for the installation, stored through the package's own password
# library with this machine's own password key (checked with openssl below).
(umask 077 && printf 'Instance=001\nUserName=installer-user\nPassword=installer-secret\n' >"$root/etc/halvo/install-login" &&
  printf 'qzkvbnmwplrtxsd\n' >"$root/etc/halvo/password-key")

# The test peers are no part of the suite; copies of them stay in reach.
cp "$simulator" "$work/parlow-sim"
cp "$channel_provider" "$work/channel-provider"

# Everything from here on runs with the build tree hidden where that can be
# done (a private mount namespace with an empty file system over it).
hide=()
if unshare -m true 2>/dev/null; then
  hide=(unshare -m bash -c 'mount -t tmpfs none "$1" && shift && exec "$@"' hide "$build" env HALVO_PRIVATE_MOUNTS=1)
elif unshare -rm true 2>/dev/null; then
  hide=(unshare -rm bash -c 'mount -t tmpfs none "$1" && shift && exec "$@"' hide "$build" env HALVO_PRIVATE_MOUNTS=1)
else
  echo "note: no private mount namespace here; the build tree stays visible to the checks" >&2
fi
"${hide[@]}" "$here/installed-checks.sh" "$deb" "$root" "$work" "$build"
rc=0; wait "$lintian_pid" || rc=$?; lintian_pid=
[ $rc -eq 0 ] || { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings in the package"; }
echo "package test passed: $(basename "$deb")"
