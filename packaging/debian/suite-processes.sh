# The suite's processes and its named objects in /dev/shm, for the maintainer
# scripts (the build puts this text into each of them). The including script
# sets root (the system's root, empty for /) and bin (its /usr/bin).

# True when process $1 runs one of the package's programs (also from a file
# that was removed or replaced meanwhile).
halvo_runs_suite() {
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  case "${exe% (deleted)}" in
    "$bin"/halvo-* | "$bin"/Provsetup | "$bin"/Bootreg | "$bin"/Carryover) return 0 ;;
  esac
  return 1
}

# True while process $1 exists and has not ended (a zombie has).
halvo_alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# The process id in the pid file $1 when that process runs one of the
# package's programs; nothing otherwise.
halvo_pid_from_file() {
  local pid
  [ -f "$1" ] || return 0
  pid=$(head -n 1 "$1" 2>/dev/null | tr -cd 0-9)
  if [ -n "$pid" ] && halvo_alive "$pid" && halvo_runs_suite "$pid"; then
    echo "$pid"
  fi
}

# Every process that runs one of the package's programs, except this script
# and those that started it (a program of the suite may run dpkg).
halvo_suite_pids() {
  local ancestors p dir
  ancestors=" "
  p=$$
  while [ -n "$p" ] && [ "$p" -gt 1 ]; do
    ancestors="$ancestors$p "
    p=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f2)
  done
  for dir in /proc/[0-9]*; do
    p=${dir#/proc/}
    case "$ancestors" in *" $p "*) continue ;; esac
    if halvo_runs_suite "$p" && halvo_alive "$p"; then
      echo "$p"
    fi
  done
}

# Ends the processes given: SIGTERM, up to 20 s to end, then SIGKILL (their
# files are going or gone, and a process left would run on deleted files).
halvo_stop() {
  local pid left tries
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  tries=0
  while :; do
    left=
    for pid in "$@"; do
      if halvo_alive "$pid"; then left="$left $pid"; fi
    done
    [ -n "$left" ] || return 0
    [ "$tries" -lt 200 ] || break
    sleep 0.1
    tries=$((tries + 1))
  done
  for pid in $left; do
    echo "halvotsp: process $pid ($(readlink "/proc/$pid/exe" 2>/dev/null)) did not end within 20 s of SIGTERM; it is killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# The prefix of this root's objects in /dev/shm as the programs name them:
# "halvo." for /, else "halvo.", the 64-bit FNV-1a hash of the root's path
# (trailing slashes left out; the programs start from 1469598103934665603) in
# hexadecimal, and ".". The hash is reckoned in two 32-bit halves, so that no
# product leaves the shell's arithmetic.
halvo_shm_prefix() {
  local path hi lo c t
  path=$root
  while [ "${path%/}" != "$path" ]; do path=${path%/}; done
  if [ -z "$path" ]; then
    echo halvo.
    return 0
  fi
  hi=$((0x14650fb0))
  lo=$((0x739d0383))
  for c in $(printf '%s' "$path" | od -An -v -tu1); do
    lo=$((lo ^ c))
    # (hi * 2^32 + lo) * (2^40 + 0x1b3), modulo 2^64.
    t=$((lo * 0x1b3))
    hi=$(((hi * 0x1b3 + (t >> 32) + (lo << 8)) & 0xffffffff))
    lo=$((t & 0xffffffff))
  done
  printf 'halvo.%08x%08x.\n' "$hi" "$lo"
}

# True when some process maps the object $1 or holds it open.
halvo_object_held() {
  grep -qsF " $1" /proc/[0-9]*/maps && return 0
  find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null | grep -q .
}

# Removes this root's objects from /dev/shm; with "unheld", only those that no
# process uses any more (left by processes that ended without closing them).
halvo_remove_shm_objects() {
  local prefix object
  prefix=$(halvo_shm_prefix)
  for object in /dev/shm/"$prefix"*; do
    [ -e "$object" ] || continue
    if [ "$prefix" = halvo. ]; then
      # Other roots' objects, halvo.<16 hexadecimal digits>.NAME, are not the system's.
      case "${object#/dev/shm/halvo.}" in
        [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f].*) continue ;;
      esac
    fi
    if [ "${1:-}" = unheld ] && halvo_object_held "$object"; then
      continue
    fi
    rm -f "$object"
  done
}
