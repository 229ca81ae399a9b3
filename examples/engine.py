#!/usr/bin/env python3
"""A minimal engine: finds the host through its port file, connects, sends a
few requests one at a time and prints each reply. Python's standard library
only; docs/protocol.md describes the wire.

usage: engine.py [--port-file PATH] [--timeout SECONDS] [REQUEST...]
"""
import argparse
import os
import socket
import stat
import sys

REPLY_END = "</response>".encode("utf-8")
REQUEST_END = "/>"


def default_port_file():
    # The host's folder: USERPROFILE, or HOME where USERPROFILE is unset.
    folder = os.environ.get("USERPROFILE")
    if folder is None:
        folder = os.environ.get("HOME", "")
    if not folder:
        sys.exit("engine: neither USERPROFILE nor HOME names a folder; give --port-file")
    return os.path.join(folder, "tarvex.port")


def read_port(path):
    """The port in the port file: bare decimal digits, nothing else."""
    # Opened without blocking and checked to be a regular file, read with a
    # bound: a FIFO or a device at the path must not hang or flood us.
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            sys.exit(f"engine: {path} is not a regular file")
        text = os.read(fd, 16)
    finally:
        os.close(fd)
    if not text.isdigit() or not 1 <= int(text) <= 65535:
        sys.exit(f"engine: {path} holds no port number")
    return int(text)


def check_request(request):
    # The host ends a request where "/>" arrives: it must come once, at the end.
    if request.count(REQUEST_END) != 1 or not request.endswith(REQUEST_END):
        sys.exit(f'engine: not a request (one "/>", at its end): {request!r}')


def exchange(sock, request):
    """Sends one request and gives its reply, "</response>" included."""
    sock.sendall(request.encode("utf-8"))
    reply = bytearray()
    while REPLY_END not in reply:
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("the host closed the connection")
        reply += piece
    return reply.decode("utf-8")


def main():
    parser = argparse.ArgumentParser(description="A minimal engine for the host.")
    parser.add_argument("--port-file", default=None, help="the host's port file")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="longest wait for the connection and each reply (seconds)")
    parser.add_argument("requests", nargs="*",
                        default=["<ping/>", '<greet name="Zoë" text="¡Hola! 你好 €"/>', "<quit/>"])
    args = parser.parse_args()
    for request in args.requests:
        check_request(request)

    port = read_port(args.port_file or default_port_file())
    # The host listens on 127.0.0.1 only, and admits only its own user's clients.
    with socket.create_connection(("127.0.0.1", port), timeout=args.timeout) as sock:
        for request in args.requests:
            print(exchange(sock, request), flush=True)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ConnectionError) as error:
        sys.exit(f"engine: {error}")
