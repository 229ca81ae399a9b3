#!/usr/bin/env python3
"""The example engine, which opens a second connection to the host beside
each one it talks on and keeps it open without sending a byte, as an engine
does that checks whether a host is up with a connection it keeps. The host
serves the connection that speaks first; the silent one waits its turn.

usage: silent-companion-engine.py ENGINE_PY [ENGINE ARGUMENTS...]
"""
import importlib.util
import sys

import qalnet

spec = importlib.util.spec_from_file_location("engine", sys.argv[1])
engine = importlib.util.module_from_spec(spec)
spec.loader.exec_module(engine)

open_connection = qalnet.connecting.open_connection
silent = []  # open until the engine ends


def open_with_silent_companion(port, timeout):
    silent.append(open_connection(port, timeout))
    return open_connection(port, timeout)


qalnet.connecting.open_connection = open_with_silent_companion
sys.argv = [sys.argv[0]] + sys.argv[2:]
engine.main()
