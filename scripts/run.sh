#!/usr/bin/env bash
# Builds the system and runs its main job for a person to watch: the embedded Parlow CTI
# simulator on loopback and the provider's CTI session connected to it, printing connect
# states, the provider open, heartbeats and every queued event. Ctrl-C stops both.
# Extra arguments go to the simulator (see build/release/tools/parlow-sim/parlow-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target parlow-sim halvo-cti-client >/dev/null

export HALVO_ROOT=${HALVO_ROOT:-$PWD/build/run-root}
mkdir -p "$HALVO_ROOT"
sim_log="$HALVO_ROOT/parlow-sim.log"
password_file=$(mktemp)
trap 'rm -f "$password_file"; [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null' EXIT
umask 077
echo "demo-password" >"$password_file"

build/release/tools/parlow-sim/parlow-sim --port 0 --user demo --password-file "$password_file" "$@" >"$sim_log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 50); do
  port=$(grep -o 'port [0-9]*' "$sim_log" | head -1 | awk '{print $2}' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "run: the simulator did not start:"; cat "$sim_log"; exit 1; }
echo "run: Parlow simulator on 127.0.0.1:$port (log: $sim_log); Ctrl-C to stop"
build/release/tools/halvo-cti-client/halvo-cti-client --primary "127.0.0.1:$port" --user demo \
  --password-file "$password_file" || true
