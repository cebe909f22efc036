#!/bin/sh
# Runs media_bench RUNS times pinned to cores 0 and 1 and RUNS times
# unpinned, and prints each series' median of every figure.
#   bench/media/media-bench.sh [BUILD_DIR] [RUNS] [SECONDS] [PORTS] [CALL_GAP_MS]
# e.g. bench/media/media-bench.sh build/release 5 10 200 0
set -u
build=${1:-build/release}
runs=${2:-5}
seconds=${3:-10}
ports=${4:-200}
gap=${5:-0}
bench="$build/bench/media_bench"
if [ ! -x "$bench" ]; then
  echo "media-bench.sh: $bench is not built; build it with: cmake --build $build --target media_bench" >&2
  exit 2
fi
case "$runs$seconds$ports$gap" in
  *[!0-9]*) echo "media-bench.sh: RUNS, SECONDS, PORTS and CALL_GAP_MS are whole numbers" >&2; exit 2 ;;
esac
if [ "$runs" -lt 1 ]; then echo "media-bench.sh: RUNS must be at least 1" >&2; exit 2; fi
status=0
series() {
  label=$1
  shift
  out=$(mktemp)
  i=0
  while [ "$i" -lt "$runs" ]; do
    if ! "$@" "$bench" --ports "$ports" --seconds "$seconds" --call-gap-ms "$gap" >>"$out"; then
      echo "media-bench.sh: run $((i + 1)) ($label) failed or lost frames:" >&2
      tail -n 1 "$out" >&2
      status=1
    fi
    i=$((i + 1))
  done
  # The median of each key=value figure over the runs' summary lines.
  awk -v label="$label" '
    /^media_bench / {
      n++
      for (f = 2; f <= NF; f++) {
        split($f, kv, "=")
        if (n == 1) keys[++k] = kv[1]
        v[kv[1], n] = kv[2]
      }
    }
    END {
      line = "median " label " runs=" n
      for (i = 1; i <= k; i++) {
        m = 0
        for (j = 1; j <= n; j++) a[++m] = v[keys[i], j] + 0
        for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
        med = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        line = line " " keys[i] "=" med
      }
      print line
    }' "$out"
  rm -f "$out"
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
series "pinned-0,1" taskset -c 0,1
series "unpinned" env
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
