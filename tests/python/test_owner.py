"""The owner check: a host of the user's own is trusted, another user's
listener gets nothing, and a table that cannot be read refuses."""
import os
import socket
import subprocess
import sys
import unittest
from unittest import mock

import qalnet
from hosts import listener

LINUX = sys.platform.startswith("linux")
OTHER_USER = os.geteuid() + 1 if hasattr(os, "geteuid") else 1


@unittest.skipUnless(LINUX, "the owner check reads Linux's socket table")
class OwnerCheck(unittest.TestCase):
    def setUp(self):
        self.host = listener()
        self.port = self.host.getsockname()[1]
        self.addCleanup(self.host.close)

    def connect(self, family=socket.AF_INET, address="127.0.0.1"):
        sock = socket.socket(family)
        self.addCleanup(sock.close)
        sock.connect((address, self.port))
        return sock

    def test_own_host_before_and_after_it_accepts(self):
        waiting = self.connect()  # not accepted: the listening row decides
        self.assertFalse(qalnet.held_by_another_user(waiting, self.port))
        accepted, _ = self.host.accept()
        self.addCleanup(accepted.close)
        self.assertFalse(qalnet.held_by_another_user(waiting, self.port))
        with mock.patch("os.geteuid", return_value=OTHER_USER):
            self.assertTrue(qalnet.held_by_another_user(waiting, self.port))

    def test_dual_stack_socket_finds_the_hosts_row(self):
        try:
            sock = self.connect(socket.AF_INET6, "::ffff:127.0.0.1")
        except OSError as error:
            self.skipTest(f"no dual-stack socket here: {error}")
        accepted, _ = self.host.accept()
        self.addCleanup(accepted.close)
        self.assertFalse(qalnet.held_by_another_user(sock, self.port))
        with mock.patch("os.geteuid", return_value=OTHER_USER):
            self.assertTrue(qalnet.held_by_another_user(sock, self.port))

    def test_a_table_that_cannot_be_read_refuses(self):
        sock = self.connect()
        for error in (FileNotFoundError, PermissionError, OSError(24, "Too many open files")):
            with self.subTest(error=error):
                with mock.patch("qalnet.owner.open", side_effect=error, create=True):
                    self.assertTrue(qalnet.held_by_another_user(sock, self.port))


LISTEN_AS_NOBODY = """
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
got = b""
s.settimeout(10)
try:
    while True:
        c, _ = s.accept(); c.settimeout(0.5)
        try:
            while True:
                piece = c.recv(100)
                if not piece: break
                got += piece
        except OSError: pass
        c.close()
        sys.stdout.write(repr(got) + "\\n"); sys.stdout.flush()
except OSError:
    pass
"""


@unittest.skipUnless(LINUX and hasattr(os, "geteuid") and os.geteuid() == 0,
                     "starting a listener as another user needs root")
class AnotherUsersListener(unittest.TestCase):
    def test_gets_no_byte_and_the_connection_is_refused(self):
        listening = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", sys.executable, "-c", LISTEN_AS_NOBODY],
                                     stdout=subprocess.PIPE, text=True)
        self.addCleanup(listening.wait, 10)
        self.addCleanup(listening.kill)
        self.addCleanup(listening.stdout.close)
        port = int(listening.stdout.readline())
        with self.assertRaisesRegex(qalnet.NoHost, f"port {port} is another user's"):
            qalnet.open_connection(port)
        self.assertEqual(listening.stdout.readline().strip(), "b''")


class ConnectsOnlyToAHost(unittest.TestCase):
    def free_port(self):
        with listener() as probe:
            return probe.getsockname()[1]

    def test_nothing_listening_is_no_host(self):
        port = self.free_port()
        with self.assertRaisesRegex(qalnet.NoHost, f"port {port}"):
            qalnet.open_connection(port)

    def test_a_connection_that_reached_itself_is_no_host(self):
        # The connect given the port it goes to as its own source port: the
        # system joins the socket to itself, as a stale port file naming a
        # free ephemeral port can make it do.
        port = self.free_port()
        create = socket.create_connection
        made = []

        def to_itself(address, timeout):
            made.append(create(address, timeout, source_address=address))
            return made[-1]

        with mock.patch("socket.create_connection", to_itself):
            with self.assertRaisesRegex(qalnet.NoHost, "reached itself"):
                qalnet.open_connection(port)
        self.assertEqual(len(made), 1)
        self.assertEqual(made[0].fileno(), -1)  # closed


if __name__ == "__main__":
    unittest.main()
