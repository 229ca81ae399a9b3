"""The engine's end of the host's loopback protocol (docs/protocol.md), in
Python's standard library: find the host through its port file and wait for
it, trust only a host of the user's own, send requests one at a time and read
each reply, and find the host again after a lost connection.

    import qalnet
    with qalnet.Client(wait=30, timeout=30) as host:
        print(host.request("<ping/>"))  # <response>...</response>

`python3 -m qalnet [REQUEST...]` is an engine on the command line.
"""
# The protocol these rules are of (docs/protocol.md); it is not on the wire.
PROTOCOL_VERSION = 1

from .client import REPLY_SECONDS, WAIT_SECONDS, Client
from .connecting import CONNECT_SECONDS, POLL_SECONDS, find_host, open_connection
from .errors import BadRequest, NoHost, QalnetError
from .framing import REPLY_END, REQUEST_END, encode_request, out_of_step, receive_reply
from .owner import held_by_another_user
from .portfile import PORT_FILE_NAME, default_port_file, host_folder, read_port

__all__ = [
    "BadRequest", "CONNECT_SECONDS", "Client", "NoHost", "POLL_SECONDS", "PROTOCOL_VERSION", "PORT_FILE_NAME",
    "QalnetError", "REPLY_END", "REPLY_SECONDS", "REQUEST_END", "WAIT_SECONDS",
    "default_port_file", "encode_request", "find_host", "held_by_another_user", "host_folder",
    "open_connection", "out_of_step", "read_port", "receive_reply",
]
