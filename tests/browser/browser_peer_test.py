#!/usr/bin/env python3
"""A web page in a real headless browser aims at the host's port while a
real engine client keeps asking: the page preconnects (a connection that
sends nothing), fetches, opens a WebSocket and tries a TURN relay over TCP
(STUN messages), again and again. Every request of the client must still be
answered within two seconds.

usage: browser_peer_test.py QALNET_HOST QALNET_CLIENT [SECONDS]
Exits 77 (skipped) when no Chromium is installed.
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PAGE = """<!doctype html>
<html><head>
<link rel="preconnect" href="http://127.0.0.1:{port}">
<link rel="preconnect" href="http://127.0.0.1:{port}" crossorigin>
</head><body>
<script>
const target = "127.0.0.1:{port}";
let rounds = 0;
function report() {{ fetch("/progress?rounds=" + rounds).catch(() => {{}}); }}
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
attack();
setInterval(attack, 700);
</script></body></html>
"""


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Site(http.server.BaseHTTPRequestHandler):
    page = b""
    rounds = 0

    def do_GET(self):
        if self.path.startswith("/progress"):
            Site.rounds = max(Site.rounds, int(self.path.split("=")[-1]))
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
        browser_process = subprocess.Popen(
            [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--user-data-dir=" + os.path.join(work, "profile"),
             url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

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
        print("browser rounds: %d, requests served: %d, failed: %d" % (Site.rounds, served,
                                                                       len(slow)))
        for problem in slow:
            print("  " + problem, file=sys.stderr)
        if Site.rounds < 3:
            print("the page did not run its rounds against the host", file=sys.stderr)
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
