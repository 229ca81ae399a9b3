#!/usr/bin/env python3
"""The example engine with one planted fault in the qalnet package it
stands on, for the engine test to catch. MODE names the fault:

  piece-decoding         each piece of a reply is decoded by itself, so a
                         character cut between two pieces comes out as
                         replacement characters
  bare-digits            the port file must hold digits and nothing else
                         (no line end, blank, sign or text after them)
  no-owner-check         trusts whatever listens on the port
  owner-is-fatal         waits for a host, but gives up at once on a port
                         another user's program holds
  port-read-once         reads the port file once and goes back to that port
                         for every connection
  closed-after-reconnect after a lost connection it connects again, but goes
                         on with a socket it has closed

usage: broken-engine.py MODE ENGINE_PY [ENGINE ARGUMENTS...]
"""
import importlib.util
import re
import sys
import time

import qalnet

mode = sys.argv[1]
spec = importlib.util.spec_from_file_location("engine", sys.argv[2])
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


def read_bare_digits(path):
    try:
        with open(path, "rb") as file:
            text = file.read(10)
    except OSError:
        return None
    return int(text) if re.fullmatch(rb"[0-9]{1,5}", text) else None


def owner_is_fatal(held_by_another_user):
    def check(sock, port):
        if held_by_another_user(sock, port):
            sys.exit(f"broken engine: port {port} is another user's; giving up")
        return False
    return check


def read_once(read_port):
    first = []

    def read(path):
        if not first:
            port = read_port(path)
            if port is None:
                return None
            first.append(port)
        return first[0]
    return read


def closed_after_reconnect(find_host):
    calls = []

    def reconnect(*arguments, **options):
        sock = find_host(*arguments, **options)
        calls.append(sock)
        if len(calls) > 1:
            sock.close()
        return sock
    return reconnect


if mode == "piece-decoding":
    qalnet.framing.receive_reply = receive_reply_piece_by_piece
elif mode == "bare-digits":
    qalnet.portfile.read_port = read_bare_digits
elif mode == "no-owner-check":
    qalnet.owner.held_by_another_user = lambda sock, port: False
elif mode == "owner-is-fatal":
    qalnet.owner.held_by_another_user = owner_is_fatal(qalnet.owner.held_by_another_user)
elif mode == "port-read-once":
    qalnet.portfile.read_port = read_once(qalnet.portfile.read_port)
elif mode == "closed-after-reconnect":
    qalnet.connecting.find_host = closed_after_reconnect(qalnet.connecting.find_host)
else:
    sys.exit(f"broken engine: no mode {mode}")
sys.argv = [sys.argv[0]] + sys.argv[3:]
try:
    engine.main()
except (OSError, qalnet.QalnetError) as error:
    sys.exit(f"broken engine: {error}")
