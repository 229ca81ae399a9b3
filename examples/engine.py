#!/usr/bin/env python3
"""A minimal engine on the qalnet package (python/qalnet, installed with the
python3-qalnet package): finds the host through its port file, waiting for
it, sends a few requests one at a time and prints each reply on its own line.
The package trusts only a host of the user's own, gives each reply a time
limit, and when the connection is lost it reads the port file again, finds
the host and sends the request once more. `qalnet-host --test-engine python3
engine.py` checks it.

usage: engine.py [--port-file PATH] [--wait SECONDS] [--timeout SECONDS]
                 [REQUEST...]
"""
import argparse
import sys

import qalnet

REQUESTS = ["<ping/>", '<greet name="Zoë" text="¡Hola! 你好 €"/>', "<quit/>"]


def main():
    parser = argparse.ArgumentParser(description="A minimal engine for the host.")
    parser.add_argument("--port-file", default=None, help="the host's port file")
    parser.add_argument("--wait", type=float, default=30.0,
                        help="longest wait for a host to connect to (seconds)")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="longest wait for each reply (seconds)")
    parser.add_argument("requests", nargs="*", default=REQUESTS)
    args = parser.parse_args()
    for request in args.requests:
        qalnet.encode_request(request)  # all are checked before any is sent

    # The requests are harmless: one whose reply was lost is sent again.
    with qalnet.Client(args.port_file, wait=args.wait, timeout=args.timeout, resends=3) as host:
        for request in args.requests:
            sys.stdout.buffer.write(host.request(request).encode("utf-8") + b"\n")
            sys.stdout.buffer.flush()


if __name__ == "__main__":
    try:
        main()
    except (OSError, qalnet.QalnetError) as error:
        sys.exit(f"engine: {error}")
