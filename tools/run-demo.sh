#!/usr/bin/env bash
# The module's main job, end to end: builds the tools, starts a host in a
# temporary folder, lets a client process send it a few requests, shows the
# replies, and stops the host. Nothing is left behind.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

cmake --preset release >/dev/null
cmake --build --preset release --target qalnet-host qalnet-client >/dev/null
bin="$root/build/release/tools"

folder="$(mktemp -d "${TMPDIR:-/tmp}/qalnet-demo-XXXXXX")"
host_out="$folder/.host-output"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid"; wait "$host_pid" || true; fi
  rm -rf "$folder"
}
trap cleanup EXIT

"$bin/qalnet-host" --range 0 0 --folder "$folder" --requests 3 >"$host_out" &
host_pid=$!
for _ in $(seq 1 500); do
  grep -q '^listening on' "$host_out" 2>/dev/null && break
  sleep 0.01
done
echo "host:   $(head -n 1 "$host_out")"

requests=('<ping/>' '<greet name="Zoë" text="¡Hola, señor! 你好 €"/>' '<quit reason="demo done"/>')
for request in "${requests[@]}"; do echo "client: $request"; done
"$bin/qalnet-client" --port-file "$folder/tarvex.port" "${requests[@]}" | sed 's/^/reply:  /'

wait "$host_pid"
host_pid=""
echo "host stopped; files left in its folder: $(find "$folder" -mindepth 1 ! -name .host-output | wc -l)"
