#!/usr/bin/env bash
# Runs examples/engine.py against a qalnet-host in a temporary folder and
# checks every reply; nothing is left behind.
# usage: run-example-engine.sh PYTHON ENGINE_PY HOST_TOOL
set -euo pipefail
python=$1
engine=$2
host=$3

folder="$(mktemp -d "${TMPDIR:-/tmp}/qalnet-engine-XXXXXX")"
output="$folder/.host-output"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid" || true; fi
  rm -rf "$folder"
}
trap cleanup EXIT

"$host" --range 0 0 --folder "$folder" --requests 3 >"$output" 2>&1 &
host_pid=$!
for _ in $(seq 1 1000); do
  grep -q '^listening on' "$output" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.01
done
grep -q '^listening on 127.0.0.1:' "$output" || { echo "the host did not start:"; cat "$output"; exit 1; }

replies="$("$python" "$engine" --port-file "$folder/tarvex.port" --timeout 10)"
expected=$'<response><ping/></response>\n<response><greet name="Zoë" text="¡Hola! 你好 €"/></response>\n<response><quit/></response>'
if [ "$replies" != "$expected" ]; then
  printf 'unexpected replies:\n%s\n' "$replies"
  exit 1
fi

status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || { echo "the host ended with status $status:"; cat "$output"; exit 1; }
left="$(find "$folder" -mindepth 1 ! -name .host-output | wc -l)"
[ "$left" -eq 0 ] || { echo "the host left $left files behind"; exit 1; }
# With no host: a missing port file is told from one without a number.
for content in none "" "port"; do
  [ "$content" = none ] || printf '%s' "$content" >"$folder/tarvex.port"
  said="$("$python" "$engine" --port-file "$folder/tarvex.port" --wait 0 2>&1 || true)"
  if [ "$content" = none ]; then expected="no port file at $folder/tarvex.port"; else expected="no port number in $folder/tarvex.port"; fi
  [[ "$said" == *": $expected"* ]] || { printf 'with %s the engine said: %s\n' "$content" "$said"; exit 1; }
  rm -f "$folder/tarvex.port"
done
echo "the example engine got every reply"
