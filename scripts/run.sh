#!/usr/bin/env bash
# Builds the system and runs its main job for a person at the terminal: the Parlow CTI simulator
# on loopback and halvo-tapi, the telephony-service host, with the provider library HalvoTSP001.tsp.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/run.sh [SIMULATOR OPTIONS...]

Installs what is missing (scripts/setup.sh), builds every program into build/release/bin, then:
  1. starts the Parlow CTI simulator (parlow-sim) on 127.0.0.1:2748 with two devices of one
     line each (numbers 100000 and 100010), reported in service once opened, and a user "demo"
     whose password is in a file;
  2. configures instance 001 of the provider for it through halvo-tapi's config-set;
  3. starts the provider (init), lists its devices, opens their phones, places a call from the
     first line to the second, answers, holds, retrieves and drops it
     (tools/halvo-tapi/scripts/call-between-lines.tapi);
  4. hands you halvo-tapi's prompt: type help for the commands, quit (or Ctrl-D) to end.
     Quitting ends the simulator too.

Every option given is passed on to the simulator (build/release/bin/parlow-sim --help
lists them), for example --far-end '5550001=busy' or --script FILE. With --console the
simulator reads commands (incoming 5550100 100000, line-event ring 100000, ...) from a pipe,
$HALVO_ROOT/parlow-sim.console: run.sh prints the command that opens it in a second terminal.

Settings:
  HALVO_ROOT        where the registry and traces go (default build/run-root)
  HALVO_RUN_ADDRESS the simulator's loopback address (default 127.0.0.1; port 2748)
  HALVO_RUN_BUILD   an already-built tree to use as it is: no set-up, no build
The simulator's log is $HALVO_ROOT/parlow-sim.log (with its console's answers).
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac

build=${HALVO_RUN_BUILD:-}
if [ -z "$build" ]; then
  bash scripts/setup.sh
  # The project's compiler cache, as scripts/test.sh uses it.
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/halvo-ccache}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  build=build/release
  mkdir -p "$build"
  log=$build/run-build.log
  echo "run: building every program into $build/bin (log: $log)"
  : >"$log"
  # Ninja's progress on one line ([done/total]), the whole output in the log.
  progress() { awk '/^\[[0-9]+\/[0-9]+\]/ { printf "\rrun: building %s ", $1; fflush() } END { print "" }'; }
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1; then
    tail -n 30 "$log"
    echo "run: configuring the build failed; check the packages scripts/setup.sh installs (the whole log: $log)"
    exit 1
  fi
  set +o pipefail
  cmake --build "$build" -j "$(nproc)" --target programs 2>&1 | tee -a "$log" | progress
  status=${PIPESTATUS[0]}
  set -o pipefail
  if [ "$status" -ne 0 ]; then
    grep -E -A12 '^FAILED:' "$log" | head -n 40 || tail -n 30 "$log"
    echo "run: the build failed (above); the whole log is $log"
    exit 1
  fi
fi
for program in bin/parlow-sim bin/halvo-tapi bin/HalvoTSP001.tsp; do
  [ -e "$build/$program" ] || { echo "run: $build/$program is missing: build it first (cmake --build $build --target programs)"; exit 1; }
done

export HALVO_ROOT=${HALVO_ROOT:-$PWD/build/run-root}
mkdir -p "$HALVO_ROOT"
sim_log="$HALVO_ROOT/parlow-sim.log"
umask 077
work=$(mktemp -d)
sim_pid=""
# The simulator's console: commands come through a pipe that a second terminal writes to.
console=""
for arg in "$@"; do
  if [ "$arg" = --console ]; then console="$HALVO_ROOT/parlow-sim.console"; fi
done
stop() { # ends the simulator and removes the password file and the console's pipe, whatever ended the run
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  if [ -n "$console" ]; then rm -f "$console"; fi
}
trap stop EXIT
trap 'exit 130' INT TERM HUP
echo "demo-password" >"$work/password"

# The provider connects to the Parlow port (2748) of the configured server.
address=${HALVO_RUN_ADDRESS:-127.0.0.1}
sim_input=/dev/null
if [ -n "$console" ]; then
  rm -f "$console"
  mkfifo -m 600 "$console"
  sim_input=$console
fi
# Opened for reading and writing, the pipe never ends for the simulator: consoles may come and go.
"$build/bin/parlow-sim" --address "$address" --port 2748 --user demo \
  --password-file "$work/password" --devices 2 --lines-per-device 1 --devices-in-service "$@" >"$sim_log" 2>&1 <>"$sim_input" &
sim_pid=$!
# Ready once it says it listens (its own line, not text of its help).
for _ in $(seq 100); do
  grep -q '^parlow-sim listening on ' "$sim_log" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^parlow-sim listening on ' "$sim_log"; then
  echo "run: the simulator did not start:"
  cat "$sim_log"
  if grep -q 'Address already in use' "$sim_log"; then
    echo "run: $address:2748 is taken (another simulator, maybe another user's): give this run a loopback address"
    echo "run: of its own with HALVO_RUN_ADDRESS, e.g. HALVO_RUN_ADDRESS=127.0.0.2 scripts/run.sh"
  fi
  exit 1
fi
echo "run: Parlow simulator (pid $sim_pid) on $address:2748 (log: $sim_log)"
if [ -n "$console" ]; then
  echo "run: the simulator's console: in a second terminal, run"
  printf 'run:   tail -n 0 -f %q & cat > %q; kill $!\n' "$sim_log" "$console"
  echo "run: and type its commands there (parlow-sim --help lists them); each answers \"ok: \" and what it did, or"
  echo "run: \"error: \" and why; Ctrl-D leaves the console, the simulator goes on"
fi

tapi="$build/bin/halvo-tapi"
provider="$build/bin/HalvoTSP001.tsp"
printf '%s\n' "config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=$address UserName=demo EnumAutomatedVoiceOnly=0 PasswordFile=$work/password" \
  quit >"$work/configure"
if ! "$tapi" --provider "$provider" --script "$work/configure" >"$work/configured"; then
  cat "$work/configured"
  echo "run: configuring the provider failed (above)"
  exit 1
fi
grep '"command":"config-set"' "$work/configured" || true
{
  printf 'init\ndevices\nphone-open 0\nphone-open 1\n'
  cat tools/halvo-tapi/scripts/call-between-lines.tapi
} >"$work/start"
echo "run: instance 001 configured; the start sequence and a call between two lines follow,"
echo "run: then halvo-tapi's prompt (help lists the commands, quit ends)"
status=0
"$tapi" --provider "$provider" --start "$work/start" || status=$?
echo "run: halvo-tapi ended (status $status); stopping the simulator"
exit "$status"
