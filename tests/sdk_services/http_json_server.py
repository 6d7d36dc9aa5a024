#!/usr/bin/env python3
"""A real HTTP(S) server on 127.0.0.1 for the JSON request tests.

Prints "listening 127.0.0.1:<port>" first, then one JSON line per POST it received
(path, headers, body, its size), so the test can check what went over the wire.
  --cert FILE --key FILE   serve HTTPS with this certificate
Paths: /echo answers {"ResultCode":0,...}; /status500 answers 500 with a text;
/hang reads the request and never answers; /text, /array, /deep, /stringcode
answer replies of the wrong shape.
"""
import argparse
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPLIES = {
    "/text": (200, "text/html", b"<html>not json</html>"),
    "/array": (200, "application/json", b"[1, 2, 3]"),
    "/deep": (200, "application/json", b"[" * 5000 + b"]" * 5000),
    "/stringcode": (200, "application/json", b'{"ResultCode": "0"}'),
    "/trailing": (200, "application/json", b'{"ResultCode": 0} {"x": 1}'),
    "/huge": (200, "application/json", b'{"a":"' + b"x" * (17 << 20) + b'"}'),
    "/status500": (500, "text/plain", "服务器错误".encode("utf-8")),
}

lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record = {
            "method": "POST",
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            # Large bodies are only counted: the test reads this pipe after its request.
            "body": body.decode("utf-8", "replace") if len(body) <= 16384 else "",
            "bodyBytes": len(body),
        }
        with lock:
            print(json.dumps(record, ensure_ascii=True), flush=True)
        if self.path == "/hang":
            time.sleep(30)
            return
        if self.path == "/echo":
            reply = {"ResultCode": 0, "received": body.decode("utf-8", "replace")}
            self.send(200, "application/json", json.dumps(reply, ensure_ascii=False).encode("utf-8"))
            return
        status, ctype, data = REPLIES.get(self.path, (404, "text/plain", b"no such path"))
        self.send(status, ctype, data)

    def send(self, status, ctype, data):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("listening 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
