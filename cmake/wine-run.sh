#!/usr/bin/env bash
# Runs a Windows program under wine: wine-run.sh PREFIX PROGRAM [ARG...].
# PREFIX is a wine prefix of the build's own, made on first use. Each program
# runs in a copy of it made of hard links, with a wine server of its own that
# ends with it (the programs it starts share both): programs that run at the
# same time do not share a server, which under load has let some of them
# wait for ever. `wine-run.sh PREFIX --stop` ends whatever a run that was
# broken off left behind.
set -euo pipefail
prefix=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "${1-}" = "--stop" ]; then
  for copy in "$prefix".run-*; do
    [ -d "$copy" ] || continue
    WINEPREFIX="$copy" wineserver --kill 2>/dev/null || true
    rm -rf "$copy"
  done
  WINEPREFIX="$prefix" wineserver --kill 2>/dev/null || true
  exit 0
fi
if [ ! -e "$prefix/.qalnet-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.qalnet-ready" ]; then
      # (The lock's descriptor is closed for wine, or its server would hold
      # the lock.)
      WINEPREFIX="$prefix" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      WINEPREFIX="$prefix" wineserver --wait 9>&- || true
      if [ ! -e "$prefix/system.reg" ]; then
        echo "wine-run.sh: could not make the wine prefix $prefix" >&2
        exit 1
      fi
      touch "$prefix/.qalnet-ready"
    fi
  ) 9>"$prefix.lock"
fi

copy="$(mktemp -d "$prefix.run-XXXXXX")"
cleanup() {
  WINEPREFIX="$copy" wineserver --kill 2>/dev/null || true
  rm -rf "$copy"
}
trap cleanup EXIT
# Links for the thousands of files wine only reads; its own copy of the
# registry, which the server rewrites in place.
cp -al "$prefix/." "$copy/"
for registry in "$prefix"/*.reg; do
  cp --remove-destination "$registry" "$copy/"
done
export WINEPREFIX="$copy"
# The server, and wine's own services that the first program starts, are
# started with their output going nowhere: they would otherwise hold the
# caller's pipes open until they end.
# It stays until the end here, whatever the programs do meanwhile.
wineserver --persistent </dev/null >/dev/null 2>&1 || true
status=0
wine "$@" || status=$?
exit "$status"
