#!/usr/bin/env bash
# Runs every program of the table with --help, a bad option and a missing argument, and checks
# the exit status, the stream and the first line of each answer (the convention is in the table);
# with the README, also that every program of its table of programs has a row.
# usage: program-command-lines.sh BIN_DIR TABLE [README]
set -uo pipefail
bin=$1
table=$2
readme=${3:-}
base=${HALVO_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/command-lines-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing a program might write lands outside the test's folder.
export HALVO_ROOT="$work/root"
mkdir -p "$HALVO_ROOT"
failures=0
fail() {
  echo "FAIL $*"
  echo "  standard output: $(head -c 400 "$work/out" | sed -n '1,3p' | tr '\n' '|')"
  echo "  standard error:  $(head -c 400 "$work/err" | sed -n '1,3p' | tr '\n' '|')"
  failures=$((failures + 1))
}
# run PROGRAM ARGS...: its status in $status, its streams in $work/out and $work/err.
run() {
  timeout 60 "$bin/$1" "${@:2}" </dev/null >"$work/out" 2>"$work/err"
  status=$?
}
check_help() {
  local program=$1
  run "$program" --help
  if [ "$status" -ne 0 ]; then fail "$program --help: exit $status, not 0"; return; fi
  if ! head -n 1 "$work/out" | grep -q "^usage: $program\\b"; then
    fail "$program --help: the first line is not \"usage: $program ...\""
    return
  fi
  if [ -s "$work/err" ]; then fail "$program --help: wrote to standard error"; fi
}
# check_refused PROGRAM WHAT [=> SAID] ARGS...: with SAID, the line that says what was wrong holds it.
check_refused() {
  local program=$1 what=$2 said=
  shift 2
  if [ "${1:-}" = "=>" ]; then said=$2; shift 2; fi
  run "$program" "$@"
  if [ "$status" -ne 2 ]; then fail "$program $what ($*): exit $status, not 2"; return; fi
  if [ -s "$work/out" ]; then fail "$program $what ($*): wrote to standard output"; return; fi
  if ! head -n 1 "$work/err" | grep -q "^usage: $program\\b"; then
    fail "$program $what ($*): standard error does not begin with \"usage: $program ...\""
    return
  fi
  if [ -z "$(sed -n 2p "$work/err")" ]; then fail "$program $what ($*): no line says what was wrong"; return; fi
  if [ -n "$said" ] && ! sed -n 2p "$work/err" | grep -qF -- "$said"; then
    fail "$program $what ($*): the line that says what was wrong does not say \"$said\""
  fi
}
trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$1"; }
rows=0
while IFS='|' read -r program bad missing; do
  program=$(trim "$program")
  case "$program" in '' | '#'*) continue ;; esac
  if [ "${program:0:1}" = "!" ]; then
    line=${program:1}
    said=
    if [[ "$line" == *" => "* ]]; then
      said=$(trim "${line#* => }")
      line=${line%% => *}
    fi
    read -r -a words <<<"$line"
    if [ -x "$bin/${words[0]}" ]; then
      if [ -n "$said" ]; then
        check_refused "${words[0]}" "a refused value" "=>" "$said" "${words[@]:1}"
      else
        check_refused "${words[0]}" "a refused value" "${words[@]:1}"
      fi
    else
      echo "FAIL ${words[0]}: $bin/${words[0]} is not built"
      failures=$((failures + 1))
    fi
    continue
  fi
  rows=$((rows + 1))
  if [ ! -x "$bin/$program" ]; then
    echo "FAIL $program: $bin/$program is not built (cmake --build BUILD --target programs)"
    failures=$((failures + 1))
    continue
  fi
  check_help "$program"
  read -r -a badArgs <<<"$(trim "$bad")"
  check_refused "$program" "a bad option" "${badArgs[@]}"
  # The unknown option is named, even where a required argument is missing too.
  if [ "$status" -eq 2 ] && ! sed -n 2p "$work/err" | grep -qF -- "${badArgs[0]}"; then
    fail "$program a bad option (${badArgs[*]}): the line saying what was wrong does not name ${badArgs[0]}"
  fi
  missing=$(trim "$missing")
  if [ "$missing" = "-" ]; then
    check_refused "$program" "no arguments"
  elif [ "$missing" != "none" ]; then
    read -r -a missingArgs <<<"$missing"
    check_refused "$program" "a missing argument" "${missingArgs[@]}"
  fi
done <"$table"
if [ -n "$readme" ]; then
  # The first cells of the README's table under "## Programs": each names one or more programs.
  named=$(awk '/^## /{inside = ($0 == "## Programs"); next} inside && /^\| `/' "$readme" |
    cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`')
  [ -n "$named" ] || { echo "FAIL the README's table of programs was not found"; failures=$((failures + 1)); }
  for program in $named; do
    if ! grep -qE "^${program}[[:space:]]*\|" "$table"; then
      echo "FAIL $program: the README names it, the table has no row for it"
      failures=$((failures + 1))
    fi
  done
fi
echo "$rows programs, $failures failures"
[ "$rows" -gt 0 ] && [ "$failures" -eq 0 ]
