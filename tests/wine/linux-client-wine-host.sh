#!/usr/bin/env bash
# The Linux qalnet-client talks to the Windows qalnet-host running under wine:
# wine's programs use this machine's network stack, so both meet on its
# loopback interface, and the client finds the host through the port file.
# usage: linux-client-wine-host.sh LINUX_CLIENT HOST_EXE EMULATOR...
# Exits 77 (skipped) when there is no Linux client.
set -euo pipefail
client=$1
host=$2
shift 2
if [ ! -x "$client" ]; then
  echo "no Linux qalnet-client at $client (build the dev preset first)"
  exit 77
fi

folder="$(mktemp -d "${TMPDIR:-/tmp}/qalnet-wine-XXXXXX")"
output="$(mktemp "${TMPDIR:-/tmp}/qalnet-wine-host-XXXXXX")"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid" || true; fi
  rm -rf "$folder" "$output"
}
trap cleanup EXIT

"$@" "$host" --range 0 0 --folder "$folder" --requests 2 >"$output" 2>&1 &
host_pid=$!
for _ in $(seq 1 2000); do
  grep -q '^listening on' "$output" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.01
done
if ! grep -q '^listening on 127.0.0.1:' "$output"; then
  echo "the wine host did not start:"
  cat "$output"
  exit 1
fi
echo "wine host: $(head -n 1 "$output")"

expected=$'<response><ping/></response>\n<response><greet name="Zoë €"/></response>'
replies="$("$client" --port-file "$folder/tarvex.port" '<ping/>' '<greet name="Zoë €"/>')"
if [ "$replies" != "$expected" ]; then
  printf 'unexpected replies:\n%s\n' "$replies"
  exit 1
fi
echo "linux client: every reply came"

status=0
wait "$host_pid" || status=$?
host_pid=""
if [ "$status" -ne 0 ]; then
  echo "the wine host ended with status $status:"
  cat "$output"
  exit 1
fi
left="$(find "$folder" -mindepth 1 | wc -l)"
if [ "$left" -ne 0 ]; then
  echo "the wine host left $left files behind"
  exit 1
fi
