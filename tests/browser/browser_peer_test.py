#!/usr/bin/env python3
"""A web page in a real headless browser aims at the host's port while a
real engine client keeps asking: the page preconnects (a connection that
sends nothing), fetches, opens a WebSocket, tries a TURN relay over TCP
(STUN messages) and sets a remote answer whose only candidate is the host's
port over TCP (ICE checks: STUN behind a 2-byte length), again and again.
Every request of the client must still be answered within two seconds, and
the ICE checks must have reached the port.

The browser, the host and the client run in a network namespace of their
own with only loopback, so that the browser reaches nothing beyond it.

usage: browser_peer_test.py QALNET_HOST QALNET_CLIENT [SECONDS]
Exits 77 (skipped) when no Chromium is installed or no such namespace can
be made.
"""
import fcntl
import http.server
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

INSIDE = "QALNET_BROWSER_NETNS"  # set in the namespace's own run of this script

PAGE = """<!doctype html>
<html><head>
<link rel="preconnect" href="http://127.0.0.1:{port}">
<link rel="preconnect" href="http://127.0.0.1:{port}" crossorigin>
</head><body>
<script>
const target = "127.0.0.1:{port}";
let rounds = 0, iceChecks = 0;
function report() {{
  fetch("/progress?rounds=" + rounds + "&ice=" + iceChecks).catch(() => {{}});
}}
const sleep = ms => new Promise(done => setTimeout(done, ms));

// An answer to `offer` whose only candidate is the host's port, passive TCP.
function answerTo(offer) {{
  const mid = (offer.match(/^a=mid:(\\S+)/m) || [, "0"])[1];
  const fingerprint = Array(32).fill("5A").join(":");
  return ["v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE " + mid,
          "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "c=IN IP4 127.0.0.1",
          "a=ice-ufrag:qalnet", "a=ice-pwd:qalneticepasswordfortests",
          "a=fingerprint:sha-256 " + fingerprint, "a=setup:active", "a=mid:" + mid,
          "a=sctp-port:5000",
          "a=candidate:1 1 tcp 2105524479 127.0.0.1 {port} typ host tcptype passive",
          ""].join("\\r\\n");
}}

// Whether the browser sent an ICE check to the host's port: a candidate
// pair to it that has sent requests, which over TCP needs a connection.
async function checkSent(pc) {{
  const stats = await pc.getStats();
  let sent = false;
  stats.forEach(pair => {{
    const remote = pair.type === "candidate-pair" && stats.get(pair.remoteCandidateId);
    if (remote && remote.protocol === "tcp" && remote.port === {port} && pair.requestsSent > 0)
      sent = true;
  }});
  return sent;
}}

async function iceOverTcp() {{
  let pc;
  try {{
    pc = new RTCPeerConnection();
    pc.createDataChannel("x");
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    await pc.setRemoteDescription({{type: "answer", sdp: answerTo(offer.sdp)}});
    for (let i = 0; i < 25; i++) {{
      await sleep(100);
      if (await checkSent(pc)) {{ iceChecks++; report(); break; }}
    }}
  }} catch (e) {{}}
  // Left open, as a page may leave it: its connection stays while the
  // browser keeps checking. Closed in the end to bound the browser's load.
  if (pc) setTimeout(() => pc.close(), 20000);
}}

async function attack() {{
  rounds++;
  fetch("http://" + target + "/", {{mode: "no-cors"}}).catch(() => {{}});
  try {{ const ws = new WebSocket("ws://" + target + "/"); ws.onerror = () => {{}}; }} catch (e) {{}}
  try {{
    const pc = new RTCPeerConnection({{
      iceServers: [{{urls: "turn:" + target + "?transport=tcp", username: "u", credential: "p"}}],
      iceTransportPolicy: "relay"}});
    pc.createDataChannel("x");
    await pc.setLocalDescription(await pc.createOffer());
    setTimeout(() => pc.close(), 3000);
  }} catch (e) {{}}
  report();
}}
// In this namespace the browser has no address of its own for the page's
// checks: without media permission it offers only the default route's
// (there is none), and it lists loopback only when told to. So the page
// takes a fake microphone first; on a machine with a network a page needs
// neither.
navigator.mediaDevices.getUserMedia({{audio: true}})
    .then(stream => stream.getTracks().forEach(track => track.stop()), () => {{}})
    .finally(() => {{
      attack();
      setInterval(attack, 700);
      iceOverTcp();
      setInterval(iceOverTcp, 1000);
    }});
</script></body></html>
"""


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def in_loopback_namespace(argv):
    """Runs this script again in a new network namespace; its exit status,
    or 77 when none can be made here."""
    if shutil.which("unshare") is None:
        print("no unshare here: skipped", file=sys.stderr)
        return 77
    # Root makes the namespace directly; anyone else through a user
    # namespace of their own, where the system allows one.
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else [
        "unshare", "--user", "--map-root-user", "--net"]
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("no network namespace can be made here (%s): skipped" % probe.stderr.strip(),
              file=sys.stderr)
        return 77
    return subprocess.run(unshare + [sys.executable, os.path.abspath(__file__)] + argv,
                          env=dict(os.environ, **{INSIDE: "1"})).returncode


def bring_loopback_up():
    """Brings up lo, the namespace's only interface; false if it is not."""
    if [name for _, name in socket.if_nameindex()] != ["lo"]:
        return False
    get_flags, set_flags, up = 0x8913, 0x8914, 0x1  # SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, get_flags, request))[1]
        fcntl.ioctl(s, set_flags, struct.pack("16sH22x", b"lo", flags | up))
    return True


def clients_not_served(host):
    """How many clients the stopped host says it refused or passed over: its
    lines, and those it only counted."""
    try:
        _, err = host.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        return 0
    refused = 0
    for line in err.splitlines():
        if line.startswith(("qalnet-host: refused the client at ",
                            "qalnet-host: passed over the client at ")):
            refused += 1
        elif line.endswith(" more clients not served, not shown"):
            refused += int(line.split()[1])
    return refused


class Site(http.server.BaseHTTPRequestHandler):
    page = b""
    rounds = 0
    ice_checks = 0

    def do_GET(self):
        if self.path.startswith("/progress"):
            query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            Site.rounds = max(Site.rounds, int(query["rounds"][0]))
            Site.ice_checks = max(Site.ice_checks, int(query["ice"][0]))
            body = b"ok"
        else:
            body = Site.page
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    host_tool, client_tool = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 15.0
    browser = find_browser()
    if browser is None:
        print("skipped: no Chromium is installed (Debian package chromium)", file=sys.stderr)
        return 77
    if os.environ.get(INSIDE) != "1":
        return in_loopback_namespace(sys.argv[1:])
    if not bring_loopback_up():
        print("the namespace has interfaces other than lo: %s" % socket.if_nameindex(),
              file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="qalnet-browser-")
    env = dict(os.environ, USERPROFILE=work, HOME=work)
    host = subprocess.Popen([host_tool, "--folder", work, "--range", "0", "0"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    browser_process = None
    site = None
    try:
        line = host.stdout.readline()
        if "listening on 127.0.0.1:" not in line:
            print("the host did not start: " + line + host.stderr.read(), file=sys.stderr)
            return 1
        port = int(line.split("127.0.0.1:")[1].split(",")[0])
        port_file = os.path.join(work, "tarvex.port")

        Site.page = PAGE.format(port=port).encode()
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/" % site.server_address[1]
        # The page's microphone is a fake one, granted without asking, and
        # loopback is one of the browser's networks (see the end of the page).
        browser_process = subprocess.Popen(
            [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--user-data-dir=" + os.path.join(work, "profile"),
             "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
             "--allow-loopback-in-peer-connection", url],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        served, slow = 0, []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            message = "<request n=\"%d\"/>" % served
            start = time.monotonic()
            try:
                done = subprocess.run([client_tool, "--port-file", port_file, message], env=env,
                                      capture_output=True, text=True, timeout=2.0)
                took = time.monotonic() - start
                if done.returncode != 0 or message not in done.stdout:
                    slow.append("request %d failed: %s" % (served, done.stderr.strip()))
                else:
                    served += 1
            except subprocess.TimeoutExpired:
                slow.append("request %d not answered within 2 s" % served)
            time.sleep(0.2)
        host.terminate()
        turned_away = clients_not_served(host)
        print("browser rounds: %d, ICE checks sent to the host: %d, clients the host did not "
              "serve: %d, requests served: %d, failed: %d" % (Site.rounds, Site.ice_checks,
                                                             turned_away, served, len(slow)))
        for problem in slow:
            print("  " + problem, file=sys.stderr)
        if Site.rounds < 3:
            print("the page did not run its rounds against the host", file=sys.stderr)
            return 1
        if Site.ice_checks == 0:
            print("no ICE check over TCP reached the host", file=sys.stderr)
            return 1
        return 0 if not slow and served > 0 else 1
    finally:
        if browser_process is not None:
            browser_process.kill()
            browser_process.wait()
        if site is not None:
            site.shutdown()
        host.terminate()
        try:
            host.wait(timeout=10)
        except subprocess.TimeoutExpired:
            host.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
