#!/usr/bin/env python3
"""HTTPS peer for the Windows client tests, run under Wine.

Makes a throw-away CA and a server certificate for 127.0.0.1, serves three
ports (trusted, untrusted certificate, silent), makes a lab whose settings
point the execution report at the trusted port, runs the Windows test binary's
Https* tests, and then checks what the peer received against the lab's log:
the same failure report body byte for byte, the bearer token in the header
only, and the token nowhere in what the run printed or wrote.
"""
import argparse
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = "peer-token-5f0c1e9a7b3d"
received = []
received_lock = threading.Lock()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(work):
    # The name is given as a DNS entry too: Wine's name check reads only those.
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Orlix Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=work)
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=work)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr", cwd=work)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem", cwd=work)
    # Same name, but signed by nobody the client trusts.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1", "-keyout", "rogue.key", "-out", "rogue.pem", cwd=work)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with received_lock:
            received.append({"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                             "body": body.decode("utf-8", "replace")})
        parts = self.path.strip("/").split("/")
        if parts[0] == "status":
            return self.answer(int(parts[1]))
        if parts[0] == "redirect":
            return self.answer(int(parts[1]), "/status/" + parts[2])
        if self.path == "/api/client/track":
            key = json.loads(body or b"{}").get("key", "")
            kind, _, code = key.partition("_")
            if kind == "status" and code.isdigit():
                return self.answer(int(code))
            if kind == "redirect" and code.isdigit():
                return self.answer(307, "/status/" + code)
            return self.answer(204)
        return self.answer(404)

    do_POST = handle_any
    do_GET = handle_any


def serve_tls(certfile, keyfile):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certfile, keyfile)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve_silent():
    """Accepts connections and never says a word."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fail(message):
    print("https_peer: FAIL: " + message)
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--test", required=True)
    ap.add_argument("--lab-tool", required=True)
    ap.add_argument("--recipe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--filter", default="HttpsPeer.*:HttpsReport.*")
    a = ap.parse_args()

    if not os.access(a.lab_tool, os.X_OK):
        fail(f"no lab tool at {a.lab_tool}: build the linux preset first")
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    make_certificates(a.work)
    trusted = serve_tls(os.path.join(a.work, "server.pem"), os.path.join(a.work, "server.key"))
    untrusted = serve_tls(os.path.join(a.work, "rogue.pem"), os.path.join(a.work, "rogue.key"))
    silent = serve_silent()

    lab = os.path.join(a.work, "lab")
    subprocess.run([a.lab_tool, "create", a.recipe, lab], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(lab, "lab.json")) as f:
        config = json.load(f)
    env = config["machine"].setdefault("environment", {})
    env["ORLIX_REPORT_HOST"] = f"127.0.0.1:{trusted}"
    env["ORLIX_REPORT_TOKEN"] = TOKEN
    with open(os.path.join(lab, "lab.json"), "w") as f:
        json.dump(config, f, indent=2)

    run_env = dict(os.environ,
                   ORLIX_TEST_HTTPS_HOST=f"127.0.0.1:{trusted}",
                   ORLIX_TEST_UNTRUSTED_HOST=f"127.0.0.1:{untrusted}",
                   ORLIX_TEST_SILENT_HOST=f"127.0.0.1:{silent}",
                   ORLIX_TEST_CA_FILE=wine_path(os.path.join(a.work, "ca.der")),
                   ORLIX_TEST_LAB=wine_path(lab))
    # Output goes through a file: Wine's server process may keep a pipe open
    # long after the test has ended.
    log_path = os.path.join(a.work, "test-output.txt")

    def run_tests(gtest_filter):
        with open(log_path, "ab") as log:
            return subprocess.run([a.wine, a.test, "--gtest_filter=" + gtest_filter], env=run_env, stdout=log,
                                  stderr=subprocess.STDOUT, timeout=240).returncode

    # The CA is trusted by one process and used by the next (see the test).
    if run_tests("HttpsTrust.AddTestCA") != 0:
        fail("could not trust the test CA")
    try:
        returncode = run_tests(a.filter)
    finally:
        run_tests("HttpsTrust.RemoveTestCA")
    with open(log_path, encoding="utf-8", errors="replace") as f:
        output = f.read()
    if returncode != 0:
        fail(f"the Windows tests exited with {returncode}")
    if "[  SKIPPED ]" in output:
        fail("a test skipped although the peer was running")

    # What the lab logged and what the peer received for the failure report.
    lab_posts = []
    with open(os.path.join(lab, "events.log"), encoding="utf-8") as f:
        for line in f:
            event = json.loads(line)
            if event.get("event") == "https.post" and "WinPEExecutePlan_error" in event.get("body", ""):
                lab_posts.append(event)
    with received_lock:
        peer_posts = [r for r in received if r["path"] == "/api/client/track"
                      and "WinPEExecutePlan_error" in r["body"]]
    if len(lab_posts) != 1 or len(peer_posts) != 1:
        fail(f"expected one failure report in each: lab {len(lab_posts)}, peer {len(peer_posts)}")
    lab_post, peer_post = lab_posts[0], peer_posts[0]
    if lab_post["body"] != peer_post["body"]:
        fail("bodies differ:\nlab:  " + lab_post["body"] + "\npeer: " + peer_post["body"])
    value = json.loads(json.loads(peer_post["body"])["value"])
    if value.get("status") != "failed" or not value.get("disk_info"):
        fail("the failure report carries no disk inventory: " + peer_post["body"][:300])
    headers = {k.lower(): v for k, v in peer_post["headers"].items()}
    expected = {"content-type": "application/json", "accept": "application/json",
                "authorization": "Bearer " + TOKEN}
    for name, want in expected.items():
        if headers.get(name) != want:
            fail(f"header {name}: {headers.get(name)!r}, want {want!r}")
    if "Authorization: Bearer ***" not in lab_post["headers"]:
        fail("the lab did not mask the token: " + lab_post["headers"])

    with open(os.path.join(lab, "events.log"), encoding="utf-8") as f:
        log = f.read()
    for name, text in (("output", output), ("events.log", log)):
        if TOKEN in text:
            fail("the token appears in " + name)
    print(f"https_peer: ok ({len(received)} requests received)")


if __name__ == "__main__":
    main()
