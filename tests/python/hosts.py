"""Hosts for the qalnet package's tests, on real loopback sockets with a real
port file in a temporary folder: a scripted one in a thread of the test,
qalnet-host itself (QALNET_HOST_TOOL), and listeners that take connections
and answer nothing."""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HOST_TOOL = os.environ.get("QALNET_HOST_TOOL")


class Folder(unittest.TestCase):
    """A test case with a temporary folder and its port file's path."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.port_file = os.path.join(self.folder, "tarvex.port")
        self.addCleanup(self._folder.cleanup)

    def write_port_file(self, content):
        with open(self.port_file, "wb") as file:
            file.write(content if isinstance(content, bytes) else content.encode())


def listener(port=0):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(8)
    return sock


def close_listener(sock, thread):
    # A listening socket closed while a thread waits in accept() goes on
    # listening until the wait ends: shutting it down ends the wait first.
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()
    thread.join(5)


def read_request(conn):
    """The bytes of one request, up to "/>"; None when the client closed."""
    data = b""
    while not data.endswith(b"/>"):
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
    return data


class ScriptedHost:
    """Serves one connection after another; `answer(request, connection
    number)` gives the pieces of each reply (sent 20 ms apart), or None to
    close the connection without a reply. Records what each connection
    received."""

    def __init__(self, port_file, answer):
        self.answer = answer
        self.received = []  # per connection, the requests
        self._sock = listener()
        self.port = self._sock.getsockname()[1]
        with open(port_file, "w") as file:
            file.write(str(self.port))
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            requests = []
            self.received.append(requests)
            with conn:
                try:
                    self._converse(conn, requests)
                except OSError:
                    pass  # the client broke the connection

    def _converse(self, conn, requests):
        while True:
            request = read_request(conn)
            if request is None:
                return
            requests.append(request)
            pieces = self.answer(request, len(self.received))
            if pieces is None:
                return
            for n, piece in enumerate(pieces):
                if n:
                    time.sleep(0.02)
                conn.sendall(piece)

    def close(self):
        close_listener(self._sock, self._thread)


class SilentListener:
    """Takes connections on `port` (0: one the system picks) and records what
    arrives on them, answering nothing."""

    def __init__(self, port=0):
        self._sock = listener(port)
        self.port = self._sock.getsockname()[1]
        self.connections = 0
        self.received = b""
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.settimeout(0.2)
            try:
                while True:
                    piece = conn.recv(65536)
                    if not piece:
                        break
                    self.received += piece
            except OSError:
                pass
            conn.close()

    def close(self):
        close_listener(self._sock, self._thread)


def start_host_tool(folder, *options):
    """qalnet-host serving in `folder` on a port the system picks, once it
    listens."""
    host = subprocess.Popen([HOST_TOOL, "--range", "0", "0", "--folder", folder, *options],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = host.stdout.readline()
    if not line.startswith("listening on 127.0.0.1:"):
        host.kill()
        host.wait()
        raise RuntimeError(f"qalnet-host did not start: {line}{host.stdout.read()}")
    return host


def stop(process):
    if process.poll() is None:
        process.terminate()
    process.wait(10)
    process.stdout.close()


def run_module(arguments, stdin=b"", env=None, timeout=60):
    """python3 -m qalnet with `arguments`, as a process."""
    return subprocess.run([sys.executable, "-m", "qalnet", *arguments], input=stdin,
                          capture_output=True, timeout=timeout, env=env)
