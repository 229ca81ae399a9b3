#!/usr/bin/env python3
"""A minimal engine: finds the host through its port file, connects, sends a
few requests one at a time and prints each reply on its own line. Python's
standard library only; docs/protocol.md describes the wire, and
`qalnet-host --test-engine python3 engine.py` checks an engine like this one.

It waits for a host that is not there yet (no port file, or a stale one whose
port refuses), trusts only a host of its own user where the system tells,
gives each reply a time limit, and when the host stops or the connection
breaks it reads the port file again, connects to the new host and sends the
request once more.

usage: engine.py [--port-file PATH] [--wait SECONDS] [--timeout SECONDS]
                 [REQUEST...]
"""
import argparse
import os
import re
import socket
import stat
import struct
import sys
import time

REPLY_END = b"</response>"
REQUEST_END = "/>"
POLL_SECONDS = 0.05  # how often to look for a host that is not there yet
MOST_RECONNECTS = 3  # per request


class NoHost(Exception):
    """No host to be reached at the moment; waiting may help."""


def default_port_file():
    # The host's folder: USERPROFILE, or HOME where USERPROFILE is unset.
    folder = os.environ.get("USERPROFILE")
    if folder is None:
        folder = os.environ.get("HOME", "")
    if not folder:
        sys.exit("engine: neither USERPROFILE nor HOME names a folder; give --port-file")
    return os.path.join(folder, "tarvex.port")


# The port file, read as the module's client reads it (docs/protocol.md,
# "Reading the port file").
PORT_NUMBER = re.compile(rb"[ \t\v\f\r]*([+-]?[0-9]+)")


def read_port(path):
    """The port that the port file names, or None when it names none."""
    try:
        # Without blocking, and only a regular file: a FIFO or a device at
        # the path must not hang or flood the reader.
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        head = os.read(fd, 10)
    finally:
        os.close(fd)
    line = head.split(b"\n", 1)[0][:9]  # the first 9 bytes of the first line
    number = PORT_NUMBER.match(line)
    if number is None:
        return None
    if number.end() == 9 and head[9:10].isdigit():
        return None  # the digits go on past the 9 bytes
    port = int(number.group(1))
    return port if 1 <= port <= 65535 else None


def loopback_hex(port):
    # 127.0.0.1:PORT as the kernel's table writes it: the address in the
    # machine's own byte order, both in upper-case hexadecimal.
    address = struct.unpack("=I", socket.inet_aton("127.0.0.1"))[0]
    return "%08X:%04X" % (address, port)


def held_by_another_user(sock, port):
    """True unless the system's table shows the host's socket to be ours: a
    table that cannot be read now, or that does not show the connection
    (looked at three times, a few milliseconds apart), counts as another
    user's. False where the system has no such table (not Linux): there the
    loopback address alone decides."""
    host = loopback_hex(port)
    engine = loopback_hex(sock.getsockname()[1])
    for pause in (0.001, 0.004, None):
        try:
            with open("/proc/net/tcp", encoding="ascii") as table:
                rows = [line.split() for line in table.read().splitlines()[1:]]
        except FileNotFoundError:
            return False
        except OSError:
            return True
        accepted = listening = None
        for row in rows:
            if len(row) < 10 or row[1] != host:
                continue
            if row[2] == engine:
                accepted = row
            elif row[3] == "0A":  # LISTEN
                listening = row
        # A connection the host has not accepted yet has no inode, or no row
        # at all yet: the listening socket's owner is the host's.
        row = accepted if accepted is not None and accepted[9] != "0" else listening
        if row is not None:
            return int(row[7]) != os.geteuid()
        if pause is not None:
            time.sleep(pause)
    return True


def open_connection(port, deadline):
    """A connection to the host at 127.0.0.1:port, checked to be one."""
    try:
        sock = socket.create_connection(("127.0.0.1", port),
                                        timeout=max(0.01, deadline - time.monotonic()))
    except OSError as error:
        raise NoHost(f"port {port}: {error}") from error
    if sock.getsockname() == sock.getpeername():
        # A stale port file naming a free ephemeral port: the connection
        # reached itself.
        sock.close()
        raise NoHost(f"port {port}: nothing listens (the connection reached itself)")
    if held_by_another_user(sock, port):
        sock.close()
        raise NoHost(f"port {port} is another user's; nothing was sent to it")
    return sock


def connect(path, wait):
    """Connects to the host that the port file names, waiting up to `wait`
    seconds for one."""
    deadline = time.monotonic() + wait
    while True:
        port = read_port(path)
        if os.path.isfile(path) and os.access(path, os.R_OK):
            reason = f"no port number in {path}"
        else:
            reason = f"no port file at {path}"
        if port is not None:
            try:
                return open_connection(port, deadline)
            except NoHost as error:
                reason = str(error)
        if time.monotonic() >= deadline:
            raise NoHost(f"no host within {wait:g} s (--wait): {reason}")
        time.sleep(POLL_SECONDS)


def check_request(request):
    # The host ends a request where "/>" arrives: it must come once, at the
    # end. A request holding "</response>" would get a reply from
    # qalnet-host that holds it before its end, and the replies would no
    # longer match the requests.
    if request.count(REQUEST_END) != 1 or not request.endswith(REQUEST_END):
        sys.exit(f'engine: not a request (one "/>", at its end): {request!r}')
    if REPLY_END.decode() in request:
        sys.exit(f"engine: a request holding {REPLY_END.decode()} would end its reply early")


def receive_reply(sock, timeout):
    """The next reply, "</response>" included: everything up to the end of
    the read in which "</response>" first appeared, decoded as a whole."""
    deadline = time.monotonic() + timeout
    reply = bytearray()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no whole reply within {timeout:g} s (--timeout)")
        sock.settimeout(left)
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("the host closed the connection")
        # The end tag may be cut between two reads: look at the new bytes
        # and the few before them.
        start = max(0, len(reply) - len(REPLY_END) + 1)
        reply += piece
        if REPLY_END in reply[start:]:
            return reply.decode("utf-8", errors="replace")


def main():
    parser = argparse.ArgumentParser(description="A minimal engine for the host.")
    parser.add_argument("--port-file", default=None, help="the host's port file")
    parser.add_argument("--wait", type=float, default=30.0,
                        help="longest wait for a host to connect to (seconds)")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="longest wait for each reply (seconds)")
    parser.add_argument("requests", nargs="*",
                        default=["<ping/>", '<greet name="Zoë" text="¡Hola! 你好 €"/>', "<quit/>"])
    args = parser.parse_args()
    for request in args.requests:
        check_request(request)

    path = args.port_file or default_port_file()
    sock = connect(path, args.wait)
    try:
        for request in args.requests:
            for attempt in range(MOST_RECONNECTS + 1):
                try:
                    sock.settimeout(args.timeout)  # not what was left of the connect's wait
                    sock.sendall(request.encode("utf-8"))
                    reply = receive_reply(sock, args.timeout)
                    break
                except ConnectionError:
                    # The host stopped or broke the connection: the reply is
                    # lost. Find the host again and send the request once more.
                    sock.close()
                    if attempt == MOST_RECONNECTS:
                        raise
                    sock = connect(path, args.wait)
            sys.stdout.buffer.write(reply.encode("utf-8") + b"\n")
            sys.stdout.buffer.flush()
    finally:
        sock.close()


if __name__ == "__main__":
    try:
        main()
    except (OSError, NoHost) as error:
        sys.exit(f"engine: {error}")
