#!/usr/bin/env bash
# Runs test programs many times in parallel copies on a loaded machine, to find
# the tests that fail only under load. Each copy runs every program REPEATS times
# in a row before the next program (or, with -i, every program once a round),
# all copies in the same order, so that copies of one program run side by side
# (ports, shared segments and peers collide as they would on a busy CI
# machine). Prints pass and fail counts per program and keeps the output of
# every failed run.
#
#   scripts/repeat-run.sh [options] [PROGRAM...]
#     -b DIR      build directory (default build/release; it must be built)
#     -c N        parallel copies (default 8)
#     -r N        repeats per program in each copy (default 20)
#     -n N        nice level of every run (default 19)
#     -m MINUTES  start no run after this many minutes (default: no limit)
#     -i          rounds: every program once, REPEATS times over (what a time
#                 limit leaves is then spread over all programs)
#     -s          with -i: each copy starts its rounds at a different program,
#                 so that a time limit still reaches every program
#     -o DIR      where logs go (default DIR/repeat-run/<time>)
#   Without programs: every end-to-end program (real peers, the telephony
#   service host, browsers), then every other program labelled threaded.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release copies=8 repeats=20 niceness=19 minutes=0 out="" rounds=0 stagger=0
while getopts "b:c:r:n:m:o:ish" opt; do
  case $opt in
    b) build=$OPTARG ;;
    c) copies=$OPTARG ;;
    r) repeats=$OPTARG ;;
    n) niceness=$OPTARG ;;
    m) minutes=$OPTARG ;;
    o) out=$OPTARG ;;
    i) rounds=1 ;;
    s) stagger=1 ;;
    *) sed -n '2,23p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
for n in "$copies" "$repeats" "$niceness" "$minutes"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "repeat-run: counts must be whole numbers, got '$n'" >&2; exit 2; }
done
[ -f "$build/CTestTestfile.cmake" ] || {
  echo "repeat-run: $build is not a configured build directory (build it first, as scripts/test.sh does)" >&2
  exit 2
}

listed() { # ctest arguments: the test names they select
  ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

if [ $# -gt 0 ]; then
  programs=("$@")
else
  # The programs that talk to real peers or run the provider through the host,
  # the ones most exposed to load, come first.
  mapfile -t programs < <(
    {
      listed -R '(interop|peer|exchange|e2e|end_to_end|browser|host|secure|unload|daemon|module|tapisrv|halvo_media_tests|provider_core_)'
      listed -L threaded
    } | awk '!seen[$0]++')
fi
known=$(listed)
for p in "${programs[@]}"; do
  grep -qx -- "$p" <<<"$known" || { echo "repeat-run: no test named '$p' in $build" >&2; exit 2; }
done

out=${out:-$build/repeat-run/$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$out/failed"
deadline=0
[ "$minutes" -eq 0 ] || deadline=$(($(date +%s) + minutes * 60))
echo "repeat-run: ${#programs[@]} programs x $repeats repeats x $copies copies at nice $niceness; logs in $out"

run_one() { # copy, program, repeat: one run, a line in copy-N.log (program, exit status, seconds)
  local copy=$1 p=$2 r=$3
  if [ "$deadline" -ne 0 ] && [ "$(date +%s)" -ge "$deadline" ]; then return 1; fi
  local start=$SECONDS rc=0 run="$out/failed/$p.copy$copy.run$r.log"
  nice -n "$niceness" ctest --test-dir "$build" -R "^$p\$" --output-on-failure >"$run" 2>&1 || rc=$?
  echo "$p $rc $((SECONDS - start))" >>"$out/copy-$copy.log"
  [ "$rc" -ne 0 ] || rm -f "$run"
}

one_copy() { # copy number: its runs
  local copy=$1
  : >"$out/copy-$copy.log"
  if [ "$rounds" -eq 1 ]; then
    local n=${#programs[@]} shift=0 i
    [ "$stagger" -eq 0 ] || shift=$(((copy - 1) * n / copies))
    for ((r = 1; r <= repeats; ++r)); do
      for ((i = 0; i < n; ++i)); do run_one "$copy" "${programs[(i + shift) % n]}" "$r" || return 0; done
    done
  else
    for p in "${programs[@]}"; do
      for ((r = 1; r <= repeats; ++r)); do run_one "$copy" "$p" "$r" || return 0; done
    done
  fi
}

pids=()
for ((c = 1; c <= copies; ++c)); do
  one_copy "$c" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

echo
printf '%-48s %6s %6s %7s %7s\n' program runs failed "mean s" "max s"
cat "$out"/copy-*.log | awk '
  !($1 in runs) { order[++n] = $1 }
  { runs[$1]++; if ($2 != 0) bad[$1]++; sum[$1] += $3; if ($3 > max[$1]) max[$1] = $3 }
  END {
    for (i = 1; i <= n; ++i) {
      p = order[i]
      printf "%-48s %6d %6d %7d %7d\n", p, runs[p], bad[p] + 0, sum[p] / runs[p], max[p]
    }
  }' | tee "$out/summary.txt"
total=$(cat "$out"/copy-*.log | wc -l)
failed=$(cat "$out"/copy-*.log | awk '$2 != 0' | wc -l)
echo "repeat-run: $total runs, $failed failed (outputs of failed runs in $out/failed)"
[ "$failed" -eq 0 ] && [ "$status" -eq 0 ]
