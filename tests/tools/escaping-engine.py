#!/usr/bin/env python3
"""The example engine, which first leaves a daemon behind: a process that
leaves the engine's session and process group (fork, setsid, fork), keeps the
engine's standard output and error open, starts a child of its own, says
"left running" on standard error (each of the two) and sleeps long. Both have
MARKER among their arguments, for a test to find them.

usage: escaping-engine.py MARKER ENGINE_PY [ENGINE ARGUMENTS...]
"""
import importlib.util
import os
import sys

SLEEP = ("import os, sys, time; os.fork(); os.write(2, b'left running\\n'); "
         "time.sleep(120)")


def leave_daemon(marker):
    first = os.fork()
    if first:
        os.waitpid(first, 0)  # the daemon's parent is gone: it is an orphan
        return
    os.setsid()
    if os.fork():
        os._exit(0)
    os.execv(sys.executable, [sys.executable, "-c", SLEEP, marker])


leave_daemon(sys.argv[1])
spec = importlib.util.spec_from_file_location("engine", sys.argv[2])
engine = importlib.util.module_from_spec(spec)
spec.loader.exec_module(engine)
sys.argv = [sys.argv[0]] + sys.argv[3:]
engine.main()
