"""Requests and replies: where a reply ends, what a lost connection does, the
waits, and `python3 -m qalnet` as an engine."""
import os
import subprocess
import sys
import threading
import time
import unittest

import qalnet
from hosts import (HOST_TOOL, Folder, ScriptedHost, SilentListener, run_module, start_host_tool,
                   stop)

REPLY = '<response><a t="€ 𝄞 é"/></response>'.encode()


def cuts_of(reply):
    """(name, pieces): the reply whole, cut at each place inside its end tag
    and inside each character, and byte by byte."""
    tag = reply.rindex(b"</response>")
    places = [("end tag %d" % n, tag + n) for n in range(1, 11)]
    places += [("character at %d" % n, n) for n in range(len(reply))
               if reply[n] & 0xC0 == 0x80]
    yield "whole", [reply]
    for name, at in places:
        yield name, [reply[:at], reply[at:]]
    yield "byte by byte", [reply[n:n + 1] for n in range(len(reply))]


class ReplyEnd(Folder):
    def serve(self, answer):
        host = ScriptedHost(self.port_file, answer)
        self.addCleanup(host.close)
        return host

    def client(self, **options):
        client = qalnet.Client(self.port_file, wait=5, timeout=10, **options)
        self.addCleanup(client.close)
        return client

    def test_a_reply_ends_with_its_end_tag_however_it_is_cut(self):
        for name, pieces in cuts_of(REPLY):
            with self.subTest(cut=name):
                host = self.serve(lambda request, connection: pieces)
                with self.client() as client:
                    self.assertEqual(client.request("<a/>"), REPLY.decode())
                    self.assertEqual(client.request("<b/>"), REPLY.decode())
                host.close()
                self.assertEqual(host.received, [[b"<a/>", b"<b/>"]])

    def test_bytes_after_the_end_tag_are_no_reply_and_the_next_request_reconnects(self):
        # The first reply comes with bytes after its end tag, in the same
        # send and in a later one: the host is out of step.
        def answer(request, connection):
            if connection == 1 and request == b"<a/>":
                return [REPLY + b"<x", b">late</x>"]
            return [b"<response>" + request + b"</response>"]

        host = self.serve(answer)
        client = self.client()
        self.assertEqual(client.request("<a/>"), REPLY.decode())
        self.assertEqual(client.request("<b/>"), "<response><b/></response>")
        self.assertEqual(host.received, [[b"<a/>"], [b"<b/>"]])

    def test_unasked_bytes_before_a_request_make_it_go_to_a_new_connection(self):
        def answer(request, connection):
            if connection == 1:
                return [REPLY, b"", b"<unasked/>"] if request == b"<a/>" else None
            return [b"<response>" + request + b"</response>"]

        host = self.serve(answer)
        client = self.client()
        self.assertEqual(client.request("<a/>"), REPLY.decode())
        time.sleep(0.2)  # the unasked bytes arrive
        self.assertEqual(client.request("<b/>"), "<response><b/></response>")
        self.assertEqual(host.received, [[b"<a/>"], [b"<b/>"]])

    def test_invalid_utf8_becomes_one_replacement_per_invalid_sequence(self):
        self.serve(lambda request, connection: [b"<response>\xff\xe2\x82", b"x\xc3</response>"])
        self.assertEqual(self.client().request("<a/>"), "<response>\ufffd\ufffdx\ufffd</response>")

    def test_a_reply_that_does_not_come_in_time(self):
        self.serve(lambda request, connection: [b"<response>"])
        client = qalnet.Client(self.port_file, wait=5, timeout=0.3)
        started = time.monotonic()
        with self.assertRaisesRegex(TimeoutError, "no whole reply within 0.3 s"):
            client.request("<a/>")
        self.assertLess(time.monotonic() - started, 3)


class LostConnection(Folder):
    def serve_closing_first(self):
        # The first connection is closed after its request came, unanswered.
        def answer(request, connection):
            return None if connection == 1 else [b"<response>" + request + b"</response>"]
        host = ScriptedHost(self.port_file, answer)
        self.addCleanup(host.close)
        return host

    def test_resent_only_as_often_as_allowed(self):
        host = self.serve_closing_first()
        with qalnet.Client(self.port_file, wait=5, timeout=10) as client:
            with self.assertRaises(ConnectionError):
                client.request("<a/>")
            self.assertEqual(client.request("<b/>"), "<response><b/></response>")
        self.assertEqual(host.received, [[b"<a/>"], [b"<b/>"]])
        with qalnet.Client(self.port_file, wait=5, timeout=10, resends=1) as client:
            host.received.clear()
            host.answer = lambda request, connection: (
                None if connection == 1 else [b"<response>" + request + b"</response>"])
            self.assertEqual(client.request("<c/>"), "<response><c/></response>")
        self.assertEqual(host.received, [[b"<c/>"], [b"<c/>"]])

    @unittest.skipUnless(HOST_TOOL, "needs QALNET_HOST_TOOL")
    def test_a_host_that_moves_is_found_through_the_file_not_the_old_port(self):
        first = start_host_tool(self.folder, "--requests", "1")
        old_port = qalnet.read_port(self.port_file)
        with qalnet.Client(self.port_file, wait=10, timeout=10, resends=1) as client:
            self.assertEqual(client.request("<a/>"), "<response><a/></response>")
            self.assertEqual(first.wait(10), 0)
            first.stdout.close()
            decoy = SilentListener(old_port)  # of the user's own: only the file tells
            self.addCleanup(decoy.close)
            # The new host comes a little later, as a host that restarts does.
            second = []
            starter = threading.Timer(0.3, lambda: second.append(
                start_host_tool(self.folder, "--requests", "1")))
            starter.start()
            try:
                self.assertEqual(client.request("<b/>"), "<response><b/></response>")
            finally:
                starter.join()
                for host in second:
                    stop(host)
        self.assertNotEqual(qalnet.read_port(self.port_file), old_port)
        self.assertEqual(decoy.received, b"")


class Waits(Folder):
    @unittest.skipUnless(HOST_TOOL, "needs QALNET_HOST_TOOL")
    def test_waits_for_a_late_host_behind_a_stale_port_file(self):
        stale = SilentListener()
        stale.close()
        self.write_port_file(str(stale.port))
        hosts = []
        starter = threading.Timer(0.5, lambda: hosts.append(
            start_host_tool(self.folder, "--requests", "1")))
        starter.start()
        try:
            with qalnet.Client(self.port_file, wait=10, timeout=10) as client:
                self.assertEqual(client.request("<a/>"), "<response><a/></response>")
        finally:
            starter.join()
            for host in hosts:
                stop(host)

    def test_gives_up_after_the_wait_and_says_what_it_saw(self):
        self.write_port_file("port")
        started = time.monotonic()
        with self.assertRaisesRegex(qalnet.NoHost, "no host within 0.3 s: no port number in "):
            qalnet.Client(self.port_file, wait=0.3).request("<a/>")
        self.assertLess(time.monotonic() - started, 3)

    def test_requests_that_cannot_be_ended_are_refused_before_connecting(self):
        for request in ["", "<a>", "<a/>tail", "<a/><b/>", '<a x="/>"/>', "<a></response>/>",
                        "<a \ud800/>"]:
            with self.subTest(request=request):
                with self.assertRaises(qalnet.BadRequest):
                    qalnet.Client(self.port_file, wait=0).request(request)


@unittest.skipUnless(HOST_TOOL, "needs QALNET_HOST_TOOL")
class CommandLine(Folder):
    def test_requests_from_standard_input_or_arguments(self):
        for arguments, stdin in [([], "<a/>\r\n\n<b é=\"1\"/>\n".encode()),
                                 (["<a/>", "", '<b é="1"/>'], b"<ignored/>\n")]:
            with self.subTest(arguments=arguments):
                host = start_host_tool(self.folder, "--requests", "2")
                try:
                    run = run_module(["--port-file", self.port_file, *arguments], stdin)
                finally:
                    stop(host)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.decode(),
                                 '<response><a/></response>\n<response><b é="1"/></response>\n')

    def test_failures_are_said_with_status_1(self):
        run = run_module(["--port-file", self.port_file, "--wait", "0", "<a/>"])
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"qalnet: no host within 0 s: no port file at ", run.stderr)
        run = run_module(["--port-file", self.port_file, "<a/>tail"])
        self.assertEqual(run.returncode, 1)
        self.assertIn(b'qalnet: not a request (one "/>", at its end)', run.stderr)


if __name__ == "__main__":
    unittest.main()
