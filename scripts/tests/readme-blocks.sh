#!/usr/bin/env bash
# Pastes the README's code blocks into a shell with the build's bin/ on the PATH, as a newcomer
# does, and checks each succeeds: the by-hand session (its shell block, then its halvo-tapi block
# typed at the prompt), the simulator's console block typed into the simulator's console while the
# provider's lines and phones are open, the configuration commands, the trace settings and the
# counters' commands.
# (scripts/run.sh itself runs in the newcomer_session test.) Changes made to what is pasted: the
# simulator's 127.0.0.1 becomes a loopback address of the test's own, so that the test may run
# beside others, and the counters' textfile goes to a folder of the test's own, once.
# usage: readme-blocks.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
base=${HALVO_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/readme-XXXXXX")
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "readme-blocks: $*"
  for f in "$work"/*.log "$work"/clone/build/run-root/parlow-sim.log; do
    [ -f "$f" ] && { echo "---- $f"; tail -n 40 "$f"; }
  done
  exit 1
}
export PATH="$build/bin:$PATH"
# What halvo-tapi counts as failed in a log: errors, diagnoses, results and completions that are
# not 0, waits that found nothing.
failures() { grep -E '"type":"(error|diagnosis)"|"result":-?[1-9]|"found":false' "$1" | head -5; }
address="127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))"
# The fenced block of the README that holds a line with the given text.
block() {
  awk -v want="$1" '
    /^```/ { if (inside) { if (found) { printf "%s", text; exit } inside = 0; text = "" } else inside = 1; next }
    inside { text = text $0 "\n"; if (index($0, want)) found = 1 }
  ' "$src/README.md"
}
local_address() { sed "s/127\.0\.0\.1/$address/g"; }

# 1. The by-hand session, from the top of a clone (here a folder of the test's own).
shell_block=$(block 'export HALVO_ROOT=$PWD/build/run-root')
prompt_block=$(block 'wait-lines 2 20000')
[ -n "$shell_block" ] || fail "no by-hand block in the README"
[ -n "$prompt_block" ] || fail "no halvo-tapi prompt block in the README"
mkdir -p "$work/clone"
printf '%s\n' "$prompt_block" >"$work/prompt.txt"
(
  cd "$work/clone" || exit 1
  # The last line of the block starts halvo-tapi, which reads the prompt block; then kill %1.
  { printf '%s\n' "$shell_block" | local_address | sed "s/^parlow-sim /parlow-sim --address $address /"
    echo 'status=$?'
    echo 'kill %1'
    echo 'exit $status'
  } >"$work/by-hand.sh"
  bash "$work/by-hand.sh" <"$work/prompt.txt" >"$work/by-hand.log" 2>&1
) || fail "the by-hand session failed (status $?): $(failures "$work/by-hand.log")"
grep -q '"command":"drop"' "$work/by-hand.log" || fail "the by-hand session did not reach its drop"
echo "the by-hand session: every command succeeded"

# Waits until a file holds a line with the text (a minute at most).
wait_for() {
  local file=$1 text=$2 i
  for ((i = 0; i < 600; i++)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "waited a minute for \"$text\" in $file"
}

# 2. The simulator's console block, typed while the provider's lines and the phone it names are
# open (on an address of its own: the first simulator may still be ending).
address="127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))"
console_block=$(block 'incoming 5550100 100000')
[ -n "$console_block" ] || fail "no console block in the README"
export HALVO_ROOT="$work/root"
mkdir -p "$HALVO_ROOT"
(umask 077; echo demo-password >"$HALVO_ROOT/password")
mkfifo "$work/sim.in" "$work/tapi.in"
parlow-sim --address "$address" --user demo --password-file "$HALVO_ROOT/password" --devices 2 \
  --lines-per-device 1 --devices-in-service --console <"$work/sim.in" >"$work/sim.log" 2>&1 &
pids+=($!)
exec 7>"$work/sim.in"
wait_for "$work/sim.log" "parlow-sim listening on"
halvo-tapi --progress-ms 0 <"$work/tapi.in" >"$work/tapi.log" 2>&1 &
tapi_pid=$!
pids+=($tapi_pid)
exec 8>"$work/tapi.in"
printf '%s\n' "config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=$address UserName=demo EnumAutomatedVoiceOnly=0 PasswordFile=$HALVO_ROOT/password" \
  init "wait-lines 2 20000" "open 0" "open 1" "phone-open 1" >&8
wait_for "$work/tapi.log" '"command":"phone-open"'
commands=$(printf '%s\n' "$console_block" | grep -c .)
printf '%s\n' "$console_block" >&7
replies() { grep -cE '^(ok|error: .*)$' "$work/sim.log"; }
for ((i = 0; i < 600 && $(replies) < commands; i++)); do sleep 0.1; done
[ "$(replies)" -ge "$commands" ] || fail "the console answered $(replies) of $commands commands"
if grep -E '^error: ' "$work/sim.log"; then fail "the console refused a command of the README's block"; fi
printf 'quit\n' >&8
exec 8>&-
wait "$tapi_pid"
status=$?
# The block closes line 100000 from the server's side at its end; the rest must have succeeded.
[ "$status" -le 1 ] || fail "halvo-tapi ended with $status"
grep -q '"type":"breach"' "$work/tapi.log" && fail "halvo-tapi saw a breach"
exec 7>&-
echo "the console block: all $commands commands answered ok"

# 3. The configuration commands, on the instance that the config-set above gave its settings.
config_block=$(block 'halvo-config list')
[ -n "$config_block" ] || fail "no configuration block in the README"
while IFS= read -r line; do
  bash -c "$line" >"$work/config.log" 2>&1 || fail "\"$line\" failed: $(cat "$work/config.log")"
done <<<"$config_block"
echo "the configuration commands: done"

# The trace settings, typed at halvo-tapi's prompt (stored in the test's own registry).
trace_block=$(block 'config-set TraceOn=1')
[ -n "$trace_block" ] || fail "no trace block in the README"
printf '%s\n' "$trace_block" | halvo-tapi --progress-ms 0 >"$work/trace.log" 2>&1 ||
  fail "the trace block failed: $(failures "$work/trace.log")"
grep -q '"command":"config-set","result":0' "$work/trace.log" || fail "the trace block stored nothing"
echo "the trace settings: stored"

# 4. The counters' commands, in their order. The node exporter's folder becomes one of the test's
# own, and the collection repeated until an interrupt (--count 0) is made once.
rtpmon_block=$(block 'halvo-rtpmon register')
[ -n "$rtpmon_block" ] || fail "no halvo-rtpmon block in the README"
mkdir -p "$work/textfile"
while IFS= read -r line; do
  line=$(sed -e "s#/var/lib/prometheus/node-exporter#$work/textfile#" -e 's/--count 0/--count 1/' <<<"$line")
  bash -c "$line" >"$work/rtpmon.log" 2>&1 || fail "\"$line\" failed: $(cat "$work/rtpmon.log")"
done <<<"$rtpmon_block"
[ -s "$work/textfile/halvo_rtp.prom" ] || fail "halvo-rtpmon wrote no textfile"
echo "the counters' commands: done"
