#!/usr/bin/env bash
# Builds and runs the whole test suite: an optimised build, an ASan+UBSan build
# with the fuzz targets, a ThreadSanitizer build of the threaded tests, and a
# bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# The test programs spend most of their time waiting on sockets, child processes
# and timers (four at a time kept two cores less than half busy), so four per
# core run side by side, at most 12; the tests are written to pass under load.
# More than a dozen at once slowed each other: run on their own on eight cores,
# the optimised tests took 58 s with 12 and 85 to 92 s with 24, the ASan+UBSan
# tests 151 s and 172 to 193 s. Starting processes and faulting in fresh memory
# cost a virtual machine far more when many do it at once.
test_jobs=$((jobs * 4 < 12 ? jobs * 4 : 12))
test_jobs=${HALVO_TEST_JOBS:-$test_jobs}
fuzz_seconds=${HALVO_FUZZ_SECONDS:-20}
# The fuzz runs share one wall-clock budget, so that adding a target does not
# lengthen the suite; each target still runs at least fuzz_floor seconds.
fuzz_budget=${HALVO_FUZZ_BUDGET:-240}
fuzz_floor=5
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/halvo-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Cache hits across clones in different folders (CI clones afresh each time).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
werror=ON
# The compilers' heaps on transparent huge pages where the kernel offers them on request: page
# faults cost much on a virtual machine, and with every core compiling they took about a tenth of
# the clang build's processor time (no effect where huge pages are off or always on).
build_tunables=glibc.malloc.hugetlb=1

passed=0
failed=0
phase_start=$SECONDS
phase() { # name: ends the previous phase with its time and starts the next
  echo "   (took $((SECONDS - phase_start)) s)"; phase_start=$SECONDS
  echo "== $1"
}
built() { echo "   (built in $((SECONDS - phase_start)) s)"; }
run_ctest() { # dir, ctest args...: runs CTest and adds its counts to the totals
  local dir=$1; shift
  local log; log=$(mktemp)
  local rc=0
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" "$@") 2>&1 | tee "$log" || rc=$?
  count_ctest "$log" $rc
}
count_ctest() { # log rc: adds the counts of a CTest run's log to the totals, and ends the script if it failed
  local log=$1 rc=$2
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    local total bad
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad)); failed=$((failed + bad))
  fi
  rm -f "$log"
  if [ $rc -ne 0 ]; then echo "tests: $passed passed, $((failed > 0 ? failed : 1)) failed"; exit 1; fi
}
# Background jobs (the later builds, the long tests) each run in a process group
# of their own, so that they are stopped whole if the script ends before them.
declare -A bg_pid
trap 'for p in "${bg_pid[@]}"; do kill -- -"$p" 2>/dev/null || true; done' EXIT

# A test labelled long (the package test: cpack, dpkg-shlibdeps and lintian, one
# process after another) took twice as long as any other of its phase, and the
# phase waited for it with the processor mostly idle. It runs beside the rest of
# its phase and then beside the next build, and is waited for with that build.
long_log=
start_long_tests() { # dir, ctest args...: the phase's long tests, in the background
  local dir=$1; shift
  long_log=$(mktemp)
  set -m
  (cd "$dir" && ctest --output-on-failure -L long --no-tests=ignore "$@") </dev/null >"$long_log" 2>&1 &
  bg_pid[long]=$!
  set +m
}
finish_long_tests() { # waits for the previous phase's long tests, shows and counts them
  local rc=0
  wait "${bg_pid[long]}" || rc=$?
  unset 'bg_pid[long]'
  echo "   (the previous phase's long tests, run beside it and this build:)"
  cat "$long_log"
  count_ctest "$long_log" $rc
}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DHALVO_WERROR=$werror "$@" >/dev/null
}

# One build at a time uses the processor: on eight cores the optimised build
# took 1,446 processor-seconds at -j8 and 2,258 at -j24, as when the three
# builds ran at once. Each sanitizer build runs beside the previous phase's
# tests instead, below their priority: they spend most of their time waiting,
# and their last minute or two is one long test. A build's output is shown
# once its phase begins.
# Each runs in a process group of its own (so that it can be stopped whole) but
# in this session: the kernel shares the processor between sessions first, and
# a build in a session of its own took as much as all the rest, whatever its
# priority.
declare -A bg_started
start_build() { # priority dir, cmake --build args...: a build of a later phase, started in the background
  local priority=$1 dir=$2; shift 2
  bg_started[$dir]=$(date +%s)
  rm -f "$dir/build.log" "$dir/build.end"
  set -m
  GLIBC_TUNABLES=$build_tunables nice -n "$priority" \
    bash -c 'cmake --build "$0" "$@"; rc=$?; date +%s >"$0/build.end"; exit $rc' \
    "$dir" "$@" -j "$jobs" </dev/null >"$dir/build.log" 2>&1 &
  bg_pid[$dir]=$!
  set +m
}
finish_build() { # dir: waits for that background build and reports it
  local dir=$1 rc=0
  wait "${bg_pid[$dir]}" || rc=$?
  unset "bg_pid[$dir]"
  cat "$dir/build.log"
  [ $rc -eq 0 ] || { echo "build of $dir failed"; exit 1; }
  local end; end=$(cat "$dir/build.end")
  echo "   (built in $((end - bg_started[$dir])) s, beside the previous phase's tests;" \
    "waited $((SECONDS - phase_start)) s for it after them)"
}

echo "== optimised build"
configure build/release -DCMAKE_BUILD_TYPE=Release
# The fuzz targets need clang's libFuzzer and coverage-instrumented libraries;
# built with clang, the ASan+UBSan tests and the fuzz targets share one build of
# the libraries instead of compiling them twice with the same checks.
# The ThreadSanitizer build is clang's too: with the same checks, its tests
# compiled with a third less processor time than with g++, and ran faster.
# A tree configured with another compiler by an earlier version of this script is started afresh.
for dir in build/asan build/tsan; do
  if [ -f $dir/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' $dir/CMakeCache.txt; then
    rm -rf $dir
  fi
done
CC=clang CXX=clang++ configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_SANITIZE=ON -DHALVO_FUZZ=ON -DHALVO_BENCH=OFF
CC=clang CXX=clang++ configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_TSAN=ON -DHALVO_BENCH=OFF
GLIBC_TUNABLES=$build_tunables cmake --build build/release -j "$jobs"
built
start_build 15 build/asan
start_long_tests build/release
run_ctest build/release -LE long

phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
finish_build build/asan
finish_long_tests
# Only the threaded tests run there, so only they (and what they link or start) are built.
start_build 19 build/tsan --target halvo_threaded_tests
# Room in the static TLS reserve for every copy of a module a test process
# loads (see the thread-local model of the sanitizer builds in cmake/Halvo.cmake).
static_tls=glibc.rtld.optional_static_tls=16384
with_asan_env() { GLIBC_TUNABLES=$static_tls ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$@"; }
with_asan_env start_long_tests build/asan
with_asan_env run_ctest build/asan -LE long

phase "ThreadSanitizer build (threaded tests)"
finish_build build/tsan
finish_long_tests
GLIBC_TUNABLES=$static_tls \
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" run_ctest build/tsan -L threaded --no-tests=ignore

phase "fuzz targets"
# The fuzz targets were built with the ASan+UBSan build.
fuzz_count=$(awk 'NF' build/asan/fuzz-targets.txt | wc -l)
if [ "$fuzz_count" -gt 0 ]; then
  share=$((fuzz_budget * jobs / fuzz_count))
  [ "$share" -ge "$fuzz_seconds" ] || fuzz_seconds=$((share > fuzz_floor ? share : fuzz_floor))
fi
fuzz_one() { # target corpus: one bounded run on a copy of the seed corpus, its log kept beside the build
  local target=$1 corpus=$2 work root rc=0
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  # A root of its own, so that what a target's code reports to the event log
  # (a file under the root where there is no system log) stays out of the machine's.
  root=$(mktemp -d)
  HALVO_ROOT=$root GLIBC_TUNABLES=$static_tls "build/asan/$(cd build/asan && find . -name "$target" -type f -perm -u+x | head -1)" \
    -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" \
    >"build/asan/$target.log" 2>&1 || rc=$?
  rm -rf "$work" "$root"
  return $rc
}
# The targets run side by side, one per core, each for the same bounded time.
pids=(); names=(); fuzz_failed=()
wait_one() { # waits for the oldest running target and records a failure
  if ! wait "${pids[0]}"; then fuzz_failed+=("${names[0]}"); fi
  pids=("${pids[@]:1}"); names=("${names[@]:1}")
}
echo "fuzz: $fuzz_count targets, ${fuzz_seconds}s each"
while read -r target corpus; do
  [ -n "$target" ] || continue
  [ ${#pids[@]} -lt "$jobs" ] || wait_one
  echo "fuzz: $target"
  fuzz_one "$target" "$corpus" &
  pids+=($!); names+=("$target")
done < build/asan/fuzz-targets.txt
while [ ${#pids[@]} -gt 0 ]; do wait_one; done
for target in "${fuzz_failed[@]}"; do
  echo "fuzz: $target failed"; tail -50 "build/asan/$target.log"
done
[ ${#fuzz_failed[@]} -eq 0 ] || exit 1
phase "all test builds passed"
echo "tests: $passed passed, $failed failed"
