#!/usr/bin/env bash
# Runs qalnet-host --test-engine against an engine and checks its status and
# its report.
# usage: run-engine-test.sh HOST_TOOL STATUS PATTERN... -- COMMAND [ARG...]
# Each PATTERN (an extended regular expression) must match a whole line of
# the report. A pattern about a case ("pass CASE", "FAIL CASE: ...") whose
# case the report says was not run ("skip CASE: WHY") makes the check
# skipped: exit status 77.
set -uo pipefail
host=$1
want=$2
shift 2
patterns=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  patterns+=("$1")
  shift
done
shift

report="$("$host" --test-engine -- "$@")"
status=$?
printf '%s\n' "$report"
for pattern in "${patterns[@]}"; do
  grep -Eqx -- "$pattern" <<<"$report" && continue
  case_name="$(sed -nE 's/^(pass|FAIL|note) ([a-z-]+).*/\2/p' <<<"$pattern")"
  if [ -n "$case_name" ] && grep -q "^skip $case_name: " <<<"$report"; then
    echo "skipped: $(grep "^skip $case_name: " <<<"$report")"
    exit 77
  fi
  echo "no line of the report matches: $pattern"
  exit 1
done
[ "$status" -eq "$want" ] || { echo "the engine test ended with status $status, not $want"; exit 1; }
