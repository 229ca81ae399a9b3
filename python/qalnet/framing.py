"""Requests and replies on the wire (docs/protocol.md, section 4): a request
is UTF-8 text with one "/>", at its end; a reply ends right after the first
"</response>"."""
import socket
import time

from .errors import BadRequest

REQUEST_END = "/>"
REPLY_END = b"</response>"


def encode_request(request):
    """The bytes of `request`, checked to be a request the host ends where it
    ends. Raises BadRequest."""
    if request.count(REQUEST_END) != 1 or not request.endswith(REQUEST_END):
        raise BadRequest(f'not a request (one "/>", at its end): {request!r}')
    # A host that echoes the request (qalnet-host does) would answer with a
    # reply that ends early, and the replies would no longer match.
    if REPLY_END.decode() in request:
        raise BadRequest(f"a request holding {REPLY_END.decode()} would end its reply early")
    try:
        return request.encode("utf-8")
    except UnicodeEncodeError as error:
        raise BadRequest(f"not UTF-8 text: {error}") from error


def receive_reply(sock, timeout):
    """The next reply and the bytes that followed it: the reply is everything
    up to the end of the first "</response>", decoded as a whole (an invalid
    sequence becomes U+FFFD); bytes after it are no reply's, and a host sends
    none."""
    deadline = time.monotonic() + timeout
    reply = bytearray()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no whole reply within {timeout:g} s")
        sock.settimeout(left)
        try:
            piece = sock.recv(65536)
        except socket.timeout:
            raise TimeoutError(f"no whole reply within {timeout:g} s") from None
        if not piece:
            raise ConnectionError("the host closed the connection")
        # The end tag may be cut between two reads: look at the new bytes
        # and the few before them.
        start = max(0, len(reply) - len(REPLY_END) + 1)
        reply += piece
        end = reply.find(REPLY_END, start)
        if end >= 0:
            end += len(REPLY_END)
            return reply[:end].decode("utf-8", errors="replace"), bytes(reply[end:])


def out_of_step(sock):
    """Whether the connection cannot carry the next request: the host closed
    it, broke it, or sent bytes nobody asked for (the rest of a reply that
    ended early). Does not wait."""
    try:
        sock.setblocking(False)
        sock.recv(1, socket.MSG_PEEK)
        return True  # bytes unasked, or the end of the stream
    except BlockingIOError:
        return False
    except OSError:
        return True
