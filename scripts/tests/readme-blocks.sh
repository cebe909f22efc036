#!/usr/bin/env bash
# Pastes the README's code blocks into a shell with the build's bin/ on the PATH, as a newcomer
# does, and checks each succeeds: the by-hand session (its shell block, then its halvo-tapi block
# typed at the prompt), the simulator's console block typed into the simulator's console while the
# provider's lines and phones are open, the configuration commands, the trace settings, the
# counters' commands, then the blocks of the folder READMEs the README sends a user to. All of them
# run in order on one root, the by-hand session's; after them the demo's instance still names the
# demo's server, and the by-hand session runs once more: no block may leave the demo's instance
# unusable for those after it. The two media paths of wavedrv/README.md run before that last
# session, each in a clone folder and root of its own.
# (scripts/run.sh itself runs in the newcomer_session test.) Changes made to what is pasted: the
# simulator's 127.0.0.1 becomes a loopback address of the test's own, so that the test may run
# beside others; the counters' textfile goes to a folder of the test's own, once; the trace folder
# under /srv/halvo (the README's example root) goes under the test's root.
# usage: readme-blocks.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
base=${HALVO_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/readme-XXXXXX")
pids=()
groups=()  # process groups of pasted blocks that start programs of their own in the background
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for group in "${groups[@]}"; do kill -- "-$group" 2>/dev/null; done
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
# The fenced block of the README (or of the file given second) that holds a line with the given text.
block() {
  awk -v want="$1" '
    /^ *```/ { if (inside) { if (found) { printf "%s", text; exit } inside = 0; text = "" } else inside = 1; next }
    inside { text = text $0 "\n"; if (index($0, want)) found = 1 }
  ' "${2:-$src/README.md}"
}
local_address() { sed "s/127\.0\.0\.1/$address/g"; }

# 1. The by-hand session, from the top of a clone (here a folder of the test's own). Its root is
# the one every later block runs on, and its address stands for the README's 127.0.0.1 in them.
shell_block=$(block 'export HALVO_ROOT=$PWD/build/run-root')
prompt_block=$(block 'wait-lines 2 20000')
[ -n "$shell_block" ] || fail "no by-hand block in the README"
[ -n "$prompt_block" ] || fail "no halvo-tapi prompt block in the README"
mkdir -p "$work/clone"
root="$work/clone/build/run-root"
demo_address=$address
printf '%s\n' "$prompt_block" >"$work/prompt.txt"
# by_hand NAME WHAT: the session, its output in $work/NAME.log.
by_hand() {
  (
    cd "$work/clone" || exit 1
    # The last line of the block starts halvo-tapi, which reads the prompt block; then kill %1.
    { printf '%s\n' "$shell_block" | local_address | sed "s/^parlow-sim /parlow-sim --address $address /"
      echo 'status=$?'
      echo 'kill %1'
      echo 'wait %1 2>/dev/null'
      echo 'exit $status'
    } >"$work/$1.sh"
    bash "$work/$1.sh" <"$work/prompt.txt" >"$work/$1.log" 2>&1
  ) || fail "the $2 failed (status $?): $(failures "$work/$1.log")"
  grep -q '"command":"drop"' "$work/$1.log" || fail "the $2 did not reach its drop"
}
by_hand by-hand "by-hand session"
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
export HALVO_ROOT="$root"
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
replies() { grep -cE '^(ok: .*|error: .*)$' "$work/sim.log"; }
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
  line=$(sed "s/127\.0\.0\.1/$demo_address/g" <<<"$line")
  bash -c "$line" >"$work/config.log" 2>&1 || fail "\"$line\" failed: $(cat "$work/config.log")"
done <<<"$config_block"
echo "the configuration commands: done"

# The trace settings, typed at halvo-tapi's prompt (stored in the test's own registry).
trace_block=$(block 'config-set TraceOn=1')
[ -n "$trace_block" ] || fail "no trace block in the README"
printf '%s\n' "$trace_block" | sed "s#/srv/halvo/#$HALVO_ROOT/#g" | halvo-tapi --progress-ms 0 >"$work/trace.log" 2>&1 ||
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

# 5. The blocks of the folder READMEs the README sends a user to, each pasted whole into a shell
# from the top of the clone, on the same root. (A folder README whose blocks need more than this
# gets a section of its own here, before the last session.)
for readme in tools/README.md setup/README.md updater/README.md; do
  [ -f "$src/$readme" ] || fail "$readme is missing"
  count=0
  while IFS= read -r -d '' folder_block; do
    count=$((count + 1))
    (cd "$work/clone" && printf '%s\n' "$folder_block" | local_address | bash) >"$work/folder.log" 2>&1 ||
      fail "block $count of $readme failed: $(tail -n 5 "$work/folder.log")"
  done < <(awk '/^```/ { if (inside) { printf "%s%c", text, 0; inside = 0; text = "" } else inside = 1; next }
                inside { text = text $0 "\n" }' "$src/$readme")
  echo "$readme: $count blocks done"
done

# 6. wavedrv/README.md: each media path's four blocks, pasted in a clone folder and $HALVO_ROOT of
# their own (the instance configured above is left as it was): the first in one shell, whose last
# line starts halvo-tapi, which gets the second block at its prompt; once the call is connected,
# the third in a second shell; then the fourth at the prompt. Changes made to what is pasted: the
# simulator listens on a loopback address of the test's own (its RTP far end stays 127.0.0.1),
# and $PWD/build/release is the build tree tested.
# The n-th fenced block after the one that holds a line with the given text, of the file given third.
block_after() {
  awk -v want="$1" -v n="$2" '
    index($0, want) { seen = 1 }
    /^ *```/ { if (inside) { if (seen && count == n) { printf "%s", text; exit } inside = 0 } else { inside = 1; if (seen) { count++; text = "" } } next }
    inside { text = text $0 "\n" }
  ' "$3"
}
wave_path_blocks() {
  local name=$1 first=$2 channel_line=$3 wanted_ids=$4
  local readme="$src/wavedrv/README.md" dir="$work/wave-$name" i
  local setup prompt player ending
  setup=$(block "$first" "$readme")
  prompt=$(block "$channel_line" "$readme")
  player=$(block_after "$channel_line" 1 "$readme")
  ending=$(block_after "$channel_line" 2 "$readme")
  for part in setup prompt player ending; do
    [ -n "${!part}" ] || fail "wavedrv/README.md: no $part block of the $name path"
  done
  grep -q '^ *quit' <<<"$ending" || fail "wavedrv/README.md: the $name path's last block does not quit halvo-tapi"
  local address="127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))"
  mkdir -p "$dir"
  rm -f "$work/wave.in"
  mkfifo "$work/wave.in"
  # The first shell: the block, then what the README says to do once halvo-tapi has ended.
  { sed -e 's/^ *//' -e "s/^parlow-sim /parlow-sim --address $address /" \
      -e "s/PrimaryParlowAddress=127\.0\.0\.1/PrimaryParlowAddress=$address/" <<<"$setup"
    echo 'status=$?'
    echo 'kill $(jobs -p) 2>/dev/null; wait'
    echo 'exit $status'
  } >"$work/wave-$name-first.sh"
  (cd "$dir" && exec setsid bash "$work/wave-$name-first.sh" <"$work/wave.in" >"$work/wave-$name.log" 2>&1) &
  local first_pid=$!
  groups+=($first_pid)
  exec 9>"$work/wave.in"
  sed 's/^ *//' <<<"$prompt" >&9
  wait_for "$work/wave-$name.log" '"command":"getid"'
  for ((i = 0; i < 100; i++)); do
    [ "$(grep -c '"command":"getid"' "$work/wave-$name.log")" -ge "$(grep -c getid <<<"$prompt")" ] && break
    sleep 0.1
  done
  grep -q '"state":"LINECALLSTATE_CONNECTED","found":true' "$work/wave-$name.log" ||
    fail "the $name path's call did not connect: $(failures "$work/wave-$name.log")"
  local got
  got=$(grep -o '"command":"getid".*"id":[0-9]*' "$work/wave-$name.log" | sed 's/.*"id"://' | tr '\n' ' ')
  [ "$got" = "$wanted_ids" ] || fail "the $name path's getid answered ids $got, the README names $wanted_ids"
  # The second shell.
  sed -e 's/^ *//' -e "s#\\\$PWD/build/release#$build#g" <<<"$player" >"$work/wave-$name-second.sh"
  (cd "$dir" && bash "$work/wave-$name-second.sh" >"$work/wave-$name-second.log" 2>&1) ||
    fail "the $name path's second block failed: $(tail -n 5 "$work/wave-$name-second.log")"
  local rms
  rms=$(sox "$dir/build/run-root/out.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
  awk -v rms="${rms:-0}" 'BEGIN { exit !(rms > 0.01) }' ||
    fail "the $name path recorded no tone from the far end (RMS amplitude ${rms:-none})"
  sed 's/^ *//' <<<"$ending" >&9
  exec 9>&-
  wait "$first_pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "the $name path's halvo-tapi session failed (status $status): $(failures "$work/wave-$name.log")"
  grep -q '"type":"breach"' "$work/wave-$name.log" && fail "the $name path's halvo-tapi saw a breach"
  echo "wavedrv/README.md, the $name path: every block succeeded, the recording holds the far end's tone"
}
if command -v ffmpeg >/dev/null && command -v sox >/dev/null && command -v arecord >/dev/null; then
  wave_path_blocks media-library 'WaveDriver=new' 'getid 1 halvowave/in' '1 '
  if grep -qE '^HALVO_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    # arecord and aplay load the plug-in without the sanitizer's runtime it was built with.
    echo "wavedrv/README.md, the legacy path: skipped in a sanitizer build"
  else
    wave_path_blocks legacy 'WaveDriver=legacy' 'getid 1 wave/in' '0 0 '
  fi
else
  echo "wavedrv/README.md: skipped (ffmpeg, sox and alsa-utils come with scripts/setup.sh)"
fi

# 7. After every block above, the demo's instance still names the demo's server, and the by-hand
# session still places its calls (on the demo's address again, its first simulator gone).
held=$(halvo-config --instance 1 get PrimaryParlowAddress 2>&1)
grep -qxF "PrimaryParlowAddress=$demo_address" <<<"$held" ||
  fail "after the blocks above the demo's instance names another server: $held"
address=$demo_address
by_hand by-hand-again "by-hand session after the blocks above"
echo "the by-hand session after the blocks above: every command succeeded"
