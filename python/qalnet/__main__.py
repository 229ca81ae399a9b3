"""An engine on the command line: sends each REQUEST, or each line of standard
input when there is none, to the host and prints each reply on its own line.

usage: python3 -m qalnet [--port-file PATH] [--wait SECONDS] [--timeout SECONDS]
                         [--connect-timeout SECONDS] [--resends N] [--] [REQUEST...]
"""
import argparse
import sys

from . import client, connecting, framing
from .errors import BadRequest, QalnetError

DESCRIPTION = """Finds the host through its port file (default: tarvex.port in the
USERPROFILE folder, or in HOME when USERPROFILE is unset), waiting for one, and
sends each REQUEST, or each line of standard input when there is none (a CR
before its LF dropped, empty lines skipped), printing each reply on its own
line. A request is UTF-8 text with one "/>", at its end. Exit status: 0 when
every reply arrived, 1 when something failed (said on standard error), 2 for a
wrong command line."""


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(prog="python3 -m qalnet", description=DESCRIPTION)
    parser.add_argument("--port-file", metavar="PATH", help="the host's port file")
    parser.add_argument("--wait", type=float, default=client.WAIT_SECONDS, metavar="SECONDS",
                        help="the longest wait for a host, each time one is looked for "
                             "(default %(default)g)")
    parser.add_argument("--timeout", type=float, default=client.REPLY_SECONDS,
                        metavar="SECONDS", help="the longest wait for each reply "
                                                "(default %(default)g)")
    parser.add_argument("--connect-timeout", type=float, default=connecting.CONNECT_SECONDS,
                        metavar="SECONDS", help="the longest a connect may take "
                                                "(default %(default)g)")
    parser.add_argument("--resends", type=int, default=3, metavar="N",
                        help="how often a request is sent again after the connection was "
                             "lost (default %(default)d; 0 for requests that must not be "
                             "repeated)")
    parser.add_argument("requests", nargs="*", metavar="REQUEST")
    return parser.parse_args(arguments)


def input_lines(stream):
    """The requests of standard input, one per line, as they arrive."""
    for number, line in enumerate(stream, 1):
        line = line[:-1] if line.endswith(b"\n") else line
        line = line[:-1] if line.endswith(b"\r") else line
        if not line:
            continue
        try:
            yield line.decode("utf-8")
        except UnicodeDecodeError as error:
            raise BadRequest(f"line {number} is not UTF-8: {error}") from error


def main(arguments=None):
    options = parse_arguments(arguments)
    # Requests given as arguments are checked before any is sent; empty ones
    # are skipped, as empty lines are.
    requests = [request for request in options.requests if request]
    for request in requests:
        framing.encode_request(request)
    if not options.requests:
        requests = input_lines(sys.stdin.buffer)
    with client.Client(options.port_file, wait=options.wait, timeout=options.timeout,
                       connect_timeout=options.connect_timeout,
                       resends=options.resends) as host:
        for request in requests:
            sys.stdout.buffer.write(host.request(request).encode("utf-8") + b"\n")
            sys.stdout.buffer.flush()


if __name__ == "__main__":
    try:
        main()
    except (OSError, QalnetError) as error:
        sys.stdout.flush()
        sys.exit(f"qalnet: {error}")
