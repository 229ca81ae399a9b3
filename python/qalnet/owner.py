"""Whether the socket listening at the host's port is the user's own
(docs/protocol.md, "The owner of the host's socket"). Linux only: elsewhere
the package cannot tell, and the loopback address alone decides."""
import os
import socket
import struct
import sys
import time


def loopback_hex(port):
    # 127.0.0.1:PORT as the kernel's table writes it: the address in the
    # machine's own byte order, both in upper-case hexadecimal.
    address = struct.unpack("=I", socket.inet_aton("127.0.0.1"))[0]
    return "%08X:%04X" % (address, port)


def held_by_another_user(sock, port):
    """True unless the system's table shows the host's socket to be ours: a
    table that cannot be read, or that does not show the connection (looked
    at three times, a few milliseconds apart), counts as another user's.
    False only where the system has no such table (not Linux)."""
    # The host's rows are in /proc/net/tcp, its peer written as 127.0.0.1 at
    # our port, also when our own socket is a dual-stack one (whose row is
    # in /proc/net/tcp6).
    host = loopback_hex(port)
    engine = loopback_hex(sock.getsockname()[1])
    for pause in (0.001, 0.004, None):
        try:
            with open("/proc/net/tcp", encoding="ascii") as table:
                rows = [line.split() for line in table.read().splitlines()[1:]]
        except FileNotFoundError:
            return sys.platform.startswith("linux")  # hidden there: fail closed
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
