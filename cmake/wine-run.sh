#!/usr/bin/env bash
# Runs a Windows program under wine: wine-run.sh PREFIX PROGRAM [ARG...].
# PREFIX is a wine prefix of the build's own, made on first use. One wine
# server serves every program of a test run, so that a start costs
# milliseconds instead of a server start; it stays until
# `wine-run.sh PREFIX --stop`, which the last test of a run calls. (A server
# that ends by itself after a time without programs can end just as a new
# program connects, which then waits forever.)
set -euo pipefail
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "${1-}" = "--stop" ]; then
  wineserver --kill 2>/dev/null || true
  exit 0
fi
if [ ! -e "$prefix/.qalnet-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.qalnet-ready" ]; then
      wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      wineserver --wait 9>&- || true
      if [ ! -e "$prefix/system.reg" ]; then
        echo "wine-run.sh: could not make the wine prefix $prefix" >&2
        exit 1
      fi
      touch "$prefix/.qalnet-ready"
    fi
  ) 9>"$prefix.lock"
fi
# The server, and wine's own services that the first program starts, live
# on after the program: they are started here with their output going
# nowhere, or they would hold the caller's pipes open (and a test runner
# waiting for the end of a test's output would wait for them).
(
  flock 9
  # (The lock's descriptor is closed for them, or they would hold the lock.)
  if wineserver --persistent </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec wine "$@"
