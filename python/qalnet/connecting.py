"""Connecting to the host: to 127.0.0.1 at the port the port file names,
trusting only a host of the user's own, and waiting for one that is not there
yet (docs/protocol.md, sections 2 and 3)."""
import os
import socket
import time

from . import owner, portfile
from .errors import NoHost

POLL_SECONDS = 0.05  # how often to look for a host that is not there yet
CONNECT_SECONDS = 5.0  # the longest a single connect may take


def open_connection(port, timeout=CONNECT_SECONDS):
    """A connection to the host at 127.0.0.1:port, made within `timeout`
    seconds. Raises NoHost when nothing listens there, the connection reached
    itself, or the listener is another user's; nothing is sent then."""
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError as error:
        raise NoHost(f"port {port}: {error.strerror or error}") from error
    if sock.getsockname() == sock.getpeername():
        # A stale port file naming a free ephemeral port: the connection
        # reached itself.
        sock.close()
        raise NoHost(f"port {port}: nothing listens (the connection reached itself)")
    if owner.held_by_another_user(sock, port):
        sock.close()
        raise NoHost(f"port {port} is another user's; nothing was sent to it")
    return sock


def find_host(path, wait, connect_timeout=CONNECT_SECONDS):
    """A connection to the host that the port file at `path` names, read
    again every POLL_SECONDS until one is reached or `wait` seconds have
    passed (each connect within `connect_timeout` seconds, and never past the
    wait's end). Raises NoHost with what was seen last."""
    deadline = time.monotonic() + wait
    while True:
        port = portfile.read_port(path)
        if port is None and not os.path.isfile(path):
            reason = f"no port file at {path}"
        else:
            reason = f"no port number in {path}"
        if port is not None:
            left = deadline - time.monotonic()
            try:
                return open_connection(port, max(0.01, min(connect_timeout, left)))
            except NoHost as error:
                reason = str(error)
        if time.monotonic() >= deadline:
            raise NoHost(f"no host within {wait:g} s: {reason}")
        time.sleep(POLL_SECONDS)
