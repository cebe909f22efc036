#!/bin/sh
# Runs the RTP stream scale bench several times pinned to core 0, to cores
# 0 and 1, and unpinned (the three in turn, so a change in the machine's load
# falls on all three alike) and prints the median of every figure of the
# runs' summary lines, one line per placement (ratio_paced, against the bare
# baseline at the streams' own pace, among them).
#
#   bench/media/stream-scale.sh [-b BENCH] [-r RUNS] [-- BENCH OPTIONS]
#   e.g. bench/media/stream-scale.sh -r 5 -- --streams 1000 --seconds 20
# Each run also spends --paced-seconds (5 unless given) on that baseline.
set -eu

bench=build/release/bench/stream_scale_bench
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    -b) bench=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "stream-scale.sh: unknown option $1 (use -b BENCH, -r RUNS, -- BENCH OPTIONS)" >&2; exit 2 ;;
  esac
done
case "$runs" in
  ''|*[!0-9]*) echo "stream-scale.sh: -r wants a number of runs, got '$runs'" >&2; exit 2 ;;
esac
if [ "$runs" -lt 1 ]; then echo "stream-scale.sh: -r wants 1 run or more" >&2; exit 2; fi
if [ ! -x "$bench" ]; then
  echo "stream-scale.sh: no bench program at $bench (build the stream_scale_bench target, or give -b)" >&2
  exit 1
fi
command -v taskset >/dev/null || { echo "stream-scale.sh: taskset is missing (package util-linux)" >&2; exit 1; }

out=$(mktemp -d "${TMPDIR:-/tmp}/stream-scale.XXXXXX")
trap 'rm -rf "$out"' EXIT

i=1
while [ "$i" -le "$runs" ]; do
  for place in core0 cores01 unpinned; do
    case $place in
      core0) pin="taskset -c 0" ;;
      cores01) pin="taskset -c 0,1" ;;
      unpinned) pin="" ;;
    esac
    # shellcheck disable=SC2086
    if ! $pin "$bench" "$@" >"$out/run.txt" 2>&1; then
      echo "stream-scale.sh: run $i ($place) failed:" >&2
      cat "$out/run.txt" >&2
      exit 1
    fi
    line=$(grep '^summary:' "$out/run.txt" || true)
    if [ -z "$line" ]; then
      echo "stream-scale.sh: run $i ($place) printed no summary line:" >&2
      cat "$out/run.txt" >&2
      exit 1
    fi
    echo "run $i $place: ${line#summary: }"
    echo "${line#summary: }" >>"$out/$place"
  done
  i=$((i + 1))
done

echo "medians of $runs runs:"
for place in core0 cores01 unpinned; do
  # Each field's values sorted on their own; the middle one (the lower of
  # the two middle ones for an even count).
  awk -v place="$place" '
    { for (f = 1; f <= NF; ++f) { split($f, kv, "="); name[f] = kv[1]; v[f, NR] = kv[2] } fields = NF }
    END {
      line = place ":"
      for (f = 1; f <= fields; ++f) {
        n = 0
        for (r = 1; r <= NR; ++r) a[++n] = v[f, r] + 0
        for (x = 2; x <= n; ++x) for (y = x; y > 1 && a[y - 1] > a[y]; --y) { t = a[y]; a[y] = a[y - 1]; a[y - 1] = t }
        line = line " " name[f] "=" a[int((n + 1) / 2)]
      }
      print line
    }' "$out/$place"
done
