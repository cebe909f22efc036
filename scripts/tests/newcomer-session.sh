#!/usr/bin/env bash
# A newcomer's session, typed at a real terminal (a tmux pane): scripts/run.sh with the programs
# of an already-built tree, then help, a call, a phone display and quit. Passes when each answer
# comes, and when nothing the session started is left running afterwards.
# usage: newcomer-session.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
base=${HALVO_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/newcomer-XXXXXX")
socket="$work/tmux.socket"
root="$work/root"
mkdir -p "$root"
tmux_() { tmux -S "$socket" -f "$work/tmux.conf" "$@"; }
finish() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "newcomer-session: $*"
  echo "---- the terminal:"
  tmux_ capture-pane -p -J -S - -t newcomer 2>/dev/null || true
  echo "---- the simulator's log:"
  cat "$root/parlow-sim.log" 2>/dev/null || true
  exit 1
}
screen() { tmux_ capture-pane -p -J -S - -t newcomer; }
# Waits until the terminal shows text (a fixed string), at most seconds.
wait_for() {
  local text=$1 seconds=${2:-60} i
  for ((i = 0; i < seconds * 10; i++)); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "waited ${seconds}s for: $text"
}
type_line() { tmux_ send-keys -t newcomer -l -- "$1"; tmux_ send-keys -t newcomer Enter; }

printf 'set -g history-limit 100000\nset -g remain-on-exit on\n' >"$work/tmux.conf"
# A loopback address of its own: the provider always connects to port 2748.
address=127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))
tmux_ new-session -d -s newcomer -x 220 -y 50 \
  "cd '$src' && HALVO_ROOT='$root' HALVO_RUN_BUILD='$build' HALVO_RUN_ADDRESS='$address' bash scripts/run.sh; echo \"run.sh ended: \$?\""

wait_for "Type help for the commands" 120
screen | grep -qF '"command":"init","result":0' || fail "init did not succeed"
screen | grep -qF '"type":"diagnosis"' && fail "the demo's start reported a failure"
sim_pid=$(screen | sed -n 's/.*Parlow simulator (pid \([0-9]*\)).*/\1/p' | head -1)
[ -n "$sim_pid" ] || fail "run.sh did not name the simulator's process"

type_line "help"
wait_for "display PHONE [TEXT]" 10

type_line "call 0 100010              # a call of my own"
wait_for '"command":"call","requestId"' 20
wait_for '"call":3,"number":"100010"' 20
type_line "wait-state 3 ringback 10000"
wait_for '"command":"wait-state","call":3,"state":"LINECALLSTATE_RINGBACK","found":true' 20
type_line "drop 3"
wait_for '"command":"drop","requestId"' 20

type_line 'display 0 "HOST PEER"'
wait_for '"command":"display","requestId"' 20
type_line "wait completion 10000"
wait_for '"command":"wait","event":"completion","found":true' 20
type_line "display 0"
wait_for '"display":"HOST PEER' 20

type_line "quit"
wait_for "run.sh ended: 0" 60

# Nothing the session started is left: the simulator, halvo-tapi, or anything else run with this
# session's registry.
kill -0 "$sim_pid" 2>/dev/null && fail "the simulator (pid $sim_pid) is still running"
for environ in /proc/[0-9]*/environ; do
  if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "HALVO_ROOT=$root"; then
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    fail "process $pid ($(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)) is still running"
  fi
done
echo "newcomer-session: passed"
