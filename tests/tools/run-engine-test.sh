#!/usr/bin/env bash
# Runs qalnet-host --test-engine against an engine and checks its status and
# its report.
# usage: run-engine-test.sh HOST_TOOL STATUS PATTERN... -- COMMAND [ARG...]
# Each PATTERN (an extended regular expression) must match a whole line of
# the report.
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
[ "$status" -eq "$want" ] || { echo "the engine test ended with status $status, not $want"; exit 1; }
for pattern in "${patterns[@]}"; do
  grep -Eqx -- "$pattern" <<<"$report" || { echo "no line of the report matches: $pattern"; exit 1; }
done
