"""A conversation with the host: one request at a time, each with its reply,
over a connection found through the port file and found again when it is
lost (docs/protocol.md, sections 5 to 7)."""
from . import connecting, framing, portfile

WAIT_SECONDS = 30.0  # the longest wait for a host, each time one is looked for
REPLY_SECONDS = 30.0  # the longest wait for each reply


class Client:
    """Talks to the host that a port file names.

    port_file: the port file's path (default: tarvex.port in the host's
      folder, USERPROFILE or else HOME).
    wait: seconds to wait for a host each time one is looked for (at the
      first request, and again after a lost connection).
    timeout: seconds to wait for each reply.
    connect_timeout: seconds a single connect may take.
    resends: how often a request is sent again after the connection was lost
      before its reply came; 0 (the default) for requests that must not be
      repeated, since the host may have acted on one before the loss.

    The connection is made at the first request. Not for use by several
    threads at once.
    """

    def __init__(self, port_file=None, wait=WAIT_SECONDS, timeout=REPLY_SECONDS,
                 connect_timeout=connecting.CONNECT_SECONDS, resends=0):
        self.port_file = port_file if port_file is not None else portfile.default_port_file()
        self.wait = wait
        self.timeout = timeout
        self.connect_timeout = connect_timeout
        self.resends = resends
        self._sock = None

    def request(self, request):
        """Sends `request` (text with one "/>", at its end) and gives its
        reply, "</response>" included. Raises BadRequest before sending
        anything, NoHost when no host was reached within the wait,
        TimeoutError when the reply did not come in time, ConnectionError
        when the connection was lost more often than `resends` allows."""
        data = framing.encode_request(request)
        for attempt in range(self.resends + 1):
            # A connection the host closed, or that holds bytes unasked,
            # carries no request: find the host again.
            if self._sock is not None and framing.out_of_step(self._sock):
                self.close()
            if self._sock is None:
                self._sock = connecting.find_host(self.port_file, self.wait, self.connect_timeout)
            try:
                self._sock.settimeout(self.timeout)
                self._sock.sendall(data)
                reply, unasked = framing.receive_reply(self._sock, self.timeout)
            except ConnectionError:
                # The host stopped or broke the connection: the reply is lost.
                self.close()
                if attempt == self.resends:
                    raise
                continue
            except OSError:
                self.close()  # a reply that comes later would be out of step
                raise
            if unasked:
                self.close()
            return reply
        raise AssertionError("unreachable")

    def close(self):
        """Ends the conversation; the next request connects again."""
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
