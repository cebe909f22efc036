#!/usr/bin/env bash
# The simulator's console as a person reaches it: scripts/run.sh --console in a terminal (a tmux
# window), the command it prints typed into a second window, and the simulator's commands typed
# there. Passes when each answer says what it did and halvo-tapi, in the first window, shows the
# TAPI message each event maps to; and when a second run on the same address is refused with the
# setting that mends it, and nothing is left running at the end.
# usage: console-session.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
base=${HALVO_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/console-XXXXXX")
socket="$work/tmux.socket"
root="$work/root"
mkdir -p "$root"
tmux_() { tmux -S "$socket" -f "$work/tmux.conf" "$@"; }
finish() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
screen() { tmux_ capture-pane -p -J -S - -t "console:$1"; }
fail() {
  echo "console-session: $*"
  for window in tapi sim; do
    echo "---- the $window window:"
    screen "$window" 2>/dev/null || true
  done
  echo "---- the simulator's log:"
  cat "$root/parlow-sim.log" 2>/dev/null || true
  exit 1
}
# Waits until a window shows text (a fixed string), at most seconds.
wait_for() {
  local window=$1 text=$2 seconds=${3:-20} i
  for ((i = 0; i < seconds * 10; i++)); do
    screen "$window" | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "waited ${seconds}s for: $text"
}
type_line() { tmux_ send-keys -t "console:$1" -l -- "$2"; tmux_ send-keys -t "console:$1" Enter; }
# One console command and the answer it must give.
console() {
  type_line sim "$1"
  wait_for sim "ok: $2"
}

printf 'set -g history-limit 100000\nset -g remain-on-exit on\n' >"$work/tmux.conf"
# A loopback address of its own: the provider always connects to port 2748.
address=127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))
tmux_ new-session -d -s console -n tapi -x 250 -y 50 \
  "cd '$src' && HALVO_ROOT='$root' HALVO_RUN_BUILD='$build' HALVO_RUN_ADDRESS='$address' bash scripts/run.sh --console --far-end '5550001=busy'; echo \"run.sh ended: \$?\""
wait_for tapi "Type help for the commands" 120
sim_pid=$(screen tapi | sed -n 's/.*Parlow simulator (pid \([0-9]*\)).*/\1/p' | head -1)
[ -n "$sim_pid" ] || fail "run.sh did not name the simulator's process"

# A second run on the same address is refused with the setting that gives it another.
status=0
HALVO_ROOT="$work/second" HALVO_RUN_BUILD="$build" HALVO_RUN_ADDRESS="$address" bash "$src/scripts/run.sh" \
  >"$work/second.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] || fail "a second run on a taken address ended with $status: $(cat "$work/second.log")"
grep -q "HALVO_RUN_ADDRESS" "$work/second.log" || fail "a taken address was not told with HALVO_RUN_ADDRESS: $(cat "$work/second.log")"

# The second terminal: the command run.sh printed, as printed.
open_console=$(screen tapi | sed -n 's/^run:   \(tail -n 0 -f .*\)$/\1/p' | head -1)
[ -n "$open_console" ] || fail "run.sh printed no command for the simulator's console"
tmux_ new-window -d -t console -n sim "bash --norc -i"
type_line sim "$open_console"

# Each event the console raises, and the TAPI message halvo-tapi shows for it. The demo's start
# numbered its calls 1 and 2: the incoming call is 3.
console "incoming 5550100 100000" "5550100 calls line 100000"
wait_for tapi '"state":"LINECALLSTATE_OFFERING","stateMode":"0x00000000","mediaMode":"0x00000004","line":0,"call":3'
console "line-event ring 100000" "ring (message 87) sent for line 100000's call leg"
wait_for tapi '"states":"LINEDEVSTATE_RINGING","line":0'
console "line-event monitoring-ended 100000 cause=17 clearType=0" \
  "monitoring-ended (message 238) sent for line 100000's call leg"
wait_for tapi '"message":"LINE_DEVSPECIFIC","htLine":'
wait_for tapi '"param1":"0xc","param2":"0x20","param3":"0x0","htCall":"0x3","kind":"monitoring-ended","disconnectMode":"LINEDISCONNECTMODE_BUSY","line":0,"call":3'
console "far-hangup 5550100" "far end 5550100 left its calls"
wait_for tapi '"state":"LINECALLSTATE_DISCONNECTED","stateMode":"0x00000001","stateModeText":"LINEDISCONNECTMODE_NORMAL","mediaMode":"0x00000004","line":0,"call":3'
console "phone-event button SEP000000001 button=5 instance=1" \
  "button (message 33) sent for device SEP000000001: dwButton=5 dwInstance=1"
wait_for tapi '"message":"PHONE_BUTTON","htPhone":'
wait_for tapi '"param1":"0x10010","param2":"0x4","param3":"0x1","phone":1'

# A call to the busy far end: its state's mode by name.
type_line tapi "call 0 5550001"
wait_for tapi '"state":"LINECALLSTATE_DISCONNECTED","stateMode":"0x00000020","stateModeText":"LINEDISCONNECTMODE_BUSY"'

# A line removed (reason 4) is closed without a message to TAPI; a line closed for another reason
# gets LINE_CLOSE. The provider tells its events in order: when line 1's LINE_CLOSE shows, line 0's
# would have shown before it.
console "line-event close 100000 reason=4" "line 100000 closed (reason 4)"
console "line-event close 100010 reason=1" "line 100010 closed (reason 1)"
wait_for tapi '"message":"LINE_CLOSE","htLine":'
screen tapi | grep -q '"message":"LINE_CLOSE".*"line":1,' || fail "LINE_CLOSE did not name line 1"
if screen tapi | grep -q '"message":"LINE_CLOSE".*"line":0,'; then fail "a line removed with reason 4 got LINE_CLOSE"; fi

# Refused commands say why.
type_line sim "line-event ring 100099"
wait_for sim "error: line 100099 is not open"

type_line tapi "quit"
wait_for tapi "run.sh ended: 0" 60
kill -0 "$sim_pid" 2>/dev/null && fail "the simulator (pid $sim_pid) is still running"
[ -e "$root/parlow-sim.console" ] && fail "the console's pipe was left behind"
echo "console-session: passed"
