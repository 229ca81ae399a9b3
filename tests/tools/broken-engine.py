#!/usr/bin/env python3
"""The example engine with one planted fault, for the engine test to catch:
each piece of a reply is decoded by itself, so a character cut between two
pieces comes out as replacement characters.

usage: broken-engine.py ENGINE_PY [ENGINE ARGUMENTS...]
"""
import importlib.util
import sys
import time

import qalnet

spec = importlib.util.spec_from_file_location("engine", sys.argv[1])
engine = importlib.util.module_from_spec(spec)
spec.loader.exec_module(engine)


def receive_reply_piece_by_piece(sock, timeout):
    deadline = time.monotonic() + timeout
    reply = ""
    while qalnet.REPLY_END.decode() not in reply:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("the host closed the connection")
        reply += piece.decode("utf-8", errors="replace")
    return reply, b""


qalnet.framing.receive_reply = receive_reply_piece_by_piece
sys.argv = [sys.argv[0]] + sys.argv[2:]
try:
    engine.main()
except (OSError, qalnet.QalnetError) as error:
    sys.exit(f"broken engine: {error}")
