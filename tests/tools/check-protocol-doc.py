#!/usr/bin/env python3
"""Checks docs/protocol.md against the code: its Python examples are the
qalnet package's own code, read port files as qalnet-client does and end
replies where the end tag ends, its owner check finds the host's row, its
protocol version is the tools' and the package's, its table of the package
names the package's functions as they are, and its shell examples pass.

usage: check-protocol-doc.py HOST_TOOL CLIENT_TOOL PROTOCOL_MD PACKAGE_DIR
"""
import glob
import inspect
import os
import re
import shlex
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

host_tool, client_tool, doc_path, package_dir = sys.argv[1:5]
doc = open(doc_path, encoding="utf-8").read()
package_source = "".join(open(path, encoding="utf-8").read()
                         for path in sorted(glob.glob(os.path.join(package_dir, "*.py"))))
sys.path.insert(0, os.path.dirname(os.path.abspath(package_dir)))
import qalnet  # noqa: E402  (the package of PACKAGE_DIR)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL " + what)


def blocks(language):
    return re.findall(r"```" + language + r"\n(.*?)```", doc, re.S)


class FakeUser:
    """The os module, seen by a process of another user."""
    def __getattr__(self, name):
        return getattr(os, name)

    @staticmethod
    def geteuid():
        return os.geteuid() + 1


# The Python examples are the package's code, word for word, and run.
examples = blocks("python")
check(len(examples) >= 3, "the document has its Python examples")
for example in examples:
    check(example in package_source, "a Python example of the document is in the package:\n"
          + example.splitlines()[0])
names = {"os": os, "re": re, "socket": socket, "stat": stat, "struct": struct, "sys": sys,
         "time": time}
for example in examples:
    exec(example, names)
read_port = names["read_port"]

# The reply ends where its end tag ends, however the bytes are cut, and the
# bytes after it are given apart.
names["REPLY_END"] = qalnet.REPLY_END
reply = "<response>é 𝄞</response>".encode()
for parts in [[reply + b"<next"]] + [[reply[:cut], reply[cut:]] for cut in range(1, len(reply))]:
    left, right = socket.socketpair()
    with left, right:
        sender = threading.Thread(target=lambda: [(left.sendall(part), time.sleep(0.005))
                                                  for part in parts])
        sender.start()
        got = names["receive_reply"](right, 5)
        sender.join()
        rest = parts[-1][len(reply):] if len(parts) == 1 else b""
        check(got == (reply.decode(), rest), f"the reply sent as {parts} ends at its tag: {got}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def client_reads(path):
    """The port qalnet-client takes from the port file, or None."""
    run = subprocess.run([client_tool, "--port-file", path, "--timeout", "5", "<a/>"],
                         capture_output=True, timeout=30)
    said = run.stderr.decode("utf-8", "replace")
    found = re.search(r"nothing listening on port (\d+) ", said)
    if found:
        return int(found.group(1))
    known = "no port number in" in said or "is not a TCP port" in said
    return None if known else "unexpected: " + said.strip()


with tempfile.TemporaryDirectory() as folder:
    port = free_port()
    p = str(port)
    # (content, the port it names): the document's own examples among them.
    table = [(p, port), (p + "\n", port), (" " + p, port), ("+" + p, port),
             (p + "abc", port), ("\t\r" + p, port), (p.rjust(9, "0"), port),
             (p.rjust(10, "0"), None), (" " * (9 - len(p)) + p + "1", None),
             ("-" + p, None), ("70000", None), ("port " + p, None), ("", None),
             ("\n" + p, None), ("0", None)]
    path = os.path.join(folder, "tarvex.port")
    for content, names_port in table:
        with open(path, "wb") as file:
            file.write(content.encode())
        check(read_port(path) == names_port,
              f"the document's reader takes {content!r} as {names_port}")
        check(client_reads(path) == names_port,
              f"qalnet-client takes {content!r} as {names_port}")

    # The owner check finds the host's row: ours, and not ours to another user.
    if os.path.exists("/proc/net/tcp"):
        served = subprocess.Popen([host_tool, "--range", "0", "0", "--folder", folder,
                                   "--requests", "1"], stdout=subprocess.DEVNULL)
        try:
            for _ in range(500):
                if read_port(path) is not None:
                    break
                time.sleep(0.01)
            host_port = read_port(path)
            with socket.create_connection(("127.0.0.1", host_port), timeout=10) as sock:
                check(not names["held_by_another_user"](sock, host_port),
                      "the owner check takes the user's own host for the user's")
                names["os"] = FakeUser()
                check(names["held_by_another_user"](sock, host_port),
                      "the owner check finds the host's row and its owner")
                names["os"] = os
                sock.sendall(b"<a/>")
                sock.settimeout(10)
                check(sock.recv(100) == b"<response><a/></response>", "the host replies")
            check(served.wait(timeout=10) == 0, "the host ends after its reply")
        finally:
            if served.poll() is None:
                served.kill()
                served.wait()

# The protocol's version is the one the tools and the package name.
version = re.search(r"^Protocol version: (\d+)$", doc, re.M)
check(version is not None, "the document names the protocol's version")
check(version is not None and qalnet.PROTOCOL_VERSION == int(version.group(1)),
      f"the package names protocol {qalnet.PROTOCOL_VERSION}")
for tool in (host_tool, client_tool):
    said = subprocess.run([tool, "--version"], capture_output=True, text=True).stdout
    check(version is not None and said.endswith(f" (protocol {version.group(1)})\n"),
          f"{os.path.basename(tool)} --version names protocol {version and version.group(1)}")

# The package's table names each function with its parameters as they are.
signatures = re.findall(r"^\| `(?:(\w+)\.)?(\w+)(\([^)]*\))`", doc, re.M)
signatures += re.findall(r"^\| `\w+\(.*\)`, `(?:(\w+)\.)?(\w+)(\([^)]*\))`", doc, re.M)
check(len(signatures) >= 10, "the document lists the package's functions")
for owner, name, shown in signatures:
    function = getattr(getattr(qalnet, owner) if owner else qalnet, name, None)
    actual = function and str(inspect.signature(function)).replace("(self, ", "(")
    check(actual == shown, f"the document shows {owner + '.' if owner else ''}{name}{shown}, "
          f"the package has {actual}")

# The shell examples run the engine test from the source folder, and pass;
# the package is found where the tests installed it.
source = os.path.dirname(os.path.dirname(os.path.abspath(doc_path)))
commands = [line for block in blocks("sh") for line in block.splitlines()
            if line.startswith("qalnet-host --test-engine")]
check(len(commands) >= 1, "the document shows how to run the engine test")
check(any("python3 -m qalnet" in command for command in commands),
      "the document shows the package's engine under the engine test")
environment = dict(os.environ)
environment.setdefault("PYTHONPATH", os.path.dirname(os.path.abspath(package_dir)))
for command in commands:
    words = [host_tool] + shlex.split(command)[1:]
    words = [sys.executable if word == "python3" else word for word in words]
    run = subprocess.run(words, cwd=source, capture_output=True, text=True, timeout=120,
                         env=environment)
    check(run.returncode == 0, f"{command} passes:\n{run.stdout}{run.stderr}")

print(f"{len(failures) == 0 and 'all' or 'not all'} of the document's checks hold")
sys.exit(1 if failures else 0)
