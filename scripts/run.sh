#!/usr/bin/env bash
# Builds the system and runs its main job for a person to watch: the Parlow CTI simulator on
# loopback and halvo-tapi, the telephony-service host, with the provider library HalvoTSP001.tsp.
# Instance 001 is configured for the simulator through the provider's settings message (server,
# user, and a password read from a file), the start sequence runs and prints its results, a call is
# placed from the first line to the second and answered there, held, retrieved and dropped
# (tools/halvo-tapi/scripts/call-between-lines.tapi), and further commands are read from the
# terminal (`halvo-tapi --help` lists them; `quit` or Ctrl-D ends). The simulator serves two
# devices of one line each; extra arguments go to it (see parlow-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target parlow-sim halvo-tapi HalvoTSP >/dev/null

export HALVO_ROOT=${HALVO_ROOT:-$PWD/build/run-root}
mkdir -p "$HALVO_ROOT"
sim_log="$HALVO_ROOT/parlow-sim.log"
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null' EXIT
echo "demo-password" >"$work/password"

# The provider connects to the Parlow port (2748) of the configured server.
address=127.0.0.1
build/release/tools/parlow-sim/parlow-sim --address "$address" --port 2748 --user demo \
  --password-file "$work/password" --devices 2 --lines-per-device 1 "$@" >"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  grep -q 'port [0-9]*' "$sim_log" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'port [0-9]*' "$sim_log" || { echo "run: the simulator did not start:"; cat "$sim_log"; exit 1; }
echo "run: Parlow simulator on $address:2748 (log: $sim_log)"

tapi=build/release/tools/halvo-tapi/halvo-tapi
provider=build/release/provider/core/HalvoTSP001.tsp
printf '%s\n' "config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=$address UserName=demo PasswordFile=$work/password" \
  quit >"$work/configure"
"$tapi" --provider "$provider" --script "$work/configure"
echo "run: instance 001 configured; the start sequence and a call between two lines follow, then commands"
echo "run: from the terminal"
{ printf 'init\ndevices\n'; cat tools/halvo-tapi/scripts/call-between-lines.tapi; cat; } |
  "$tapi" --provider "$provider" || true
