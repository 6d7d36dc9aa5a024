#!/usr/bin/env python3
"""Stand-in for the operator's web services that the player library calls.

Prints "listening 127.0.0.1:<port>" first, then one JSON line per request it
received, in the order they arrived:
  {"n": 1, "t": <monotonic seconds>, "scheme": "http", "method": "POST", "path": "/...",
   "headers": [[k, v], ...], "body": "<text>", "json": <the body parsed, or null>}

Options:
  --scenario FILE   replies per path (read again whenever the file changes, so a
                    test can move the service on by replacing the file)
  --tls-dir DIR     serve HTTPS; a test CA (DIR/ca.pem) and a certificate for
                    127.0.0.1 signed by it are made there with openssl on start

Scenario file: a JSON object mapping a path to a list of replies. The replies are
given out in order; the last one repeats. A reply is one of
  {"json": <value>}               200 with the value written as JSON
  {"status": N, "text": "..."}    status N with a plain text body (an error page)
  {"raw": "..."}                  200, application/json, the text as it is
  {"silence": true}               reads the request and never answers
  {"trickle": true}               answers 200 with a long body, one byte every
                                  200 ms, until the client goes away
  {"close": true}                 closes the connection without an answer
and may add "delayMs": N before answering. In every string of a reply, "$SELF" is
replaced by this service's own base URL (scheme://127.0.0.1:port). A path with no
entry answers 404 with a text page.
"""
import argparse
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

state = {"scenario": {}, "mtime": None, "served": {}, "n": 0, "self": ""}
lock = threading.Lock()
scenario_path = None


def load_scenario():
    if not scenario_path:
        return
    try:
        st = os.stat(scenario_path)
        mtime = (st.st_mtime_ns, st.st_ino, st.st_size)
    except OSError:
        return
    if mtime == state["mtime"]:
        return
    with open(scenario_path, "rb") as f:
        data = json.loads(f.read().decode("utf-8"))
    state["scenario"] = data
    state["mtime"] = mtime
    # A new scenario starts every path at its first reply again.
    state["served"] = {}


def substitute(value):
    if isinstance(value, str):
        return value.replace("$SELF", state["self"])
    if isinstance(value, list):
        return [substitute(v) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v) for k, v in value.items()}
    return value


def next_reply(path):
    load_scenario()
    replies = state["scenario"].get(path)
    if not replies:
        return None
    i = state["served"].get(path, 0)
    state["served"][path] = i + 1
    return substitute(replies[min(i, len(replies) - 1)])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        text = body.decode("utf-8", "replace")
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None
        with lock:
            state["n"] += 1
            record = {
                "n": state["n"],
                "t": time.monotonic(),
                "scheme": "https" if isinstance(self.connection, ssl.SSLSocket) else "http",
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": text,
                "json": parsed,
            }
            print(json.dumps(record, ensure_ascii=True), flush=True)
            reply = next_reply(self.path)
        if reply is None:
            self.send(404, "text/html", b"<html><body>404 no such path</body></html>")
            return
        if reply.get("delayMs"):
            time.sleep(reply["delayMs"] / 1000.0)
        if reply.get("silence"):
            # Hold the connection open until the client gives up.
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        if reply.get("trickle"):
            # Never idle long enough for a receive time-out, never done.
            try:
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(1 << 30))
                self.end_headers()
                self.wfile.flush()
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
            return
        if reply.get("close"):
            self.close_connection = True
            return
        if "json" in reply:
            data = json.dumps(reply["json"], ensure_ascii=False).encode("utf-8")
            self.send(200, "application/json", data)
        elif "raw" in reply:
            self.send(200, "application/json", reply["raw"].encode("utf-8"))
        else:
            self.send(reply.get("status", 200), "text/html", reply.get("text", "").encode("utf-8"))

    def send(self, status, ctype, data):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(os.path.join(folder, "server.pem")):
        return
    script = """set -e
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
  -days 2 -subj '/CN=Operator Test CA' -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
  -subj '/CN=127.0.0.1'
printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\nsubjectAltName=IP:127.0.0.1,DNS:localhost\\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out server.pem -extfile server.ext
"""
    subprocess.run(["bash", "-c", script], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    global scenario_path
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario")
    ap.add_argument("--tls-dir")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    scenario_path = args.scenario
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    scheme = "http"
    if args.tls_dir:
        make_certificates(args.tls_dir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.tls_dir, "server.pem"), os.path.join(args.tls_dir, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    port = server.server_address[1]
    state["self"] = "%s://127.0.0.1:%d" % (scheme, port)
    with lock:
        load_scenario()
    print("listening 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
