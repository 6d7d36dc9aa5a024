#!/usr/bin/env python3
"""Stand-in for the operator's update service, its package host and the public
IP-lookup service, on 127.0.0.1 with an ephemeral port.

Prints "listening 127.0.0.1:<port>" first, then one JSON line per request it got
(method, path, query, headers), so a test can check what went over the wire.

  --cert FILE --key FILE    serve HTTPS with this certificate (else plain HTTP)
  --upgrade N               the reply's upgrade_status (default 0)
  --package FILE            served at /download/Install.exe; its URL goes into the reply
  --download-scheme S       scheme of the URL in the reply (default: the server's own)
  --no-download-url         leave download_url out of the reply
  --area-id N, --alert T    the reply's area_id and upgrade_alert
  --check-fault F           code1001 | fail0 | noext | status500 | notjson | silent |
                            gzip (the reply gzip-encoded when the request allows it) |
                            gzipbomb (a gzip body that inflates to --flood-mib MiB, 600
                            when not given, whatever the request allowed) |
                            chunk (as for the download) |
                            headers (200, then header lines of 1 KB without end;
                            {"event": "closed"} once the client has gone) |
                            reset (the reply's headers and half its body, then a
                            reset)
  --download-fault F        cut | long | short | status404 | silent |
                            trickle (Content-Length 100 MB, one byte every 200 ms; a
                            line {"event": "trickled", "sent": N} once the client
                            has gone) |
                            flood (no Content-Length, bytes as fast as they go; a line
                            {"event": "flooding", "sent": N} follows every MiB, and
                            {"event": "flood", "sent": N} when it ends) |
                            huge (Content-Length 100 GB announced, then the package) |
                            gzip (the package gzip-encoded when the request allows it) |
                            gzipbomb (as for the check) |
                            chunk (chunked, one chunk announced as 1 TiB, its bytes
                            sent and noted as for flood) |
                            chunked (the package whole in chunks, no length) |
                            chunkedcut (half the package in chunks, then the
                            connection closes) |
                            headers (as for the check) |
                            reset (as for the check)
  --flood-mib N             the flood ends after N MiB (default: when the client goes)
  --ip T                    the address /ipJson.jsp answers (default 203.0.113.7);
                            "silent" never answers, "chunk" answers as the download's
                            chunk fault does
Paths: /api/v2/cloud/pc/hall/check_version (any path ending in check_version),
/download/Install.exe, /ipJson.jsp.
"""
import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit

import standin_http

lock = threading.Lock()
args = None
base_url = ""


def envelope():
    ext = {"upgrade_status": args.upgrade, "area_id": args.area_id, "upgrade_alert": args.alert}
    if not args.no_download_url:
        scheme = args.download_scheme or ("https" if args.cert else "http")
        ext["download_url"] = "%s://127.0.0.1:%d/download/Install.exe" % (scheme, args.port_in_use)
    fault = args.check_fault
    if fault == "code1001":
        return {"code": 1001, "text": "fail", "ext": ext}
    if fault == "fail0":
        return {"code": 0, "text": "fail", "ext": ext}
    if fault == "noext":
        return {"code": 0, "text": "success"}
    return {"code": 0, "text": "success", "ext": ext}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def record(self):
        parts = urlsplit(self.path)
        line = {"method": self.command, "path": parts.path, "query": parts.query,
                "headers": [[k, v] for k, v in self.headers.items()]}
        with lock:
            print(json.dumps(line, ensure_ascii=True), flush=True)
        return parts.path

    def answer(self, status, ctype, data, length=None, send=None, encoding=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data if send is None else data[:send])
        self.wfile.flush()
        self.close_connection = True

    def lie(self, fault, ctype, data):
        """The faults both paths share: headers without end, or a reset midway."""
        if fault == "headers":
            standin_http.endless_headers(self)
            with lock:
                print(json.dumps({"event": "closed"}), flush=True)
            return
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        standin_http.reset(self)

    def chunked(self, data, whole):
        """The data in chunks of 4 KiB, with the last chunk when whole; else half of
        it and then the connection closes. Chunks are HTTP/1.1's: so is this answer."""
        self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        end = len(data) if whole else len(data) // 2
        for at in range(0, end, 4096):
            piece = data[at:min(at + 4096, end)]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        if whole:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True

    def stream(self, fault):
        """Sends until the client goes away (or an hour has passed)."""
        if fault == "chunk":
            self.protocol_version = "HTTP/1.1"  # the version that has chunks
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if fault == "trickle":
            self.send_header("Content-Length", str(100 << 20))
        if fault == "chunk":
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if fault in ("flood", "chunk"):
            limit = args.flood_mib << 20 if args.flood_mib is not None else None
            def note(event, sent):
                with lock:
                    print(json.dumps({"event": event, "sent": sent}), flush=True)
            send = standin_http.flood if fault == "flood" else standin_http.one_chunk
            note("flood", send(self.wfile, limit, lambda sent: note("flooding", sent)))
            return
        deadline = time.time() + 3600
        sent = 0
        try:
            while time.time() < deadline:
                self.wfile.write(b"x")
                self.wfile.flush()
                sent += 1
                time.sleep(0.2)
        except OSError:
            pass
        with lock:
            print(json.dumps({"event": "trickled", "sent": sent}), flush=True)

    def encoded(self, fault, ctype, data):
        """The gzip faults: an honest host encodes only when asked, a bomb always."""
        if fault == "gzipbomb":
            return self.answer(200, ctype, standin_http.gzip_bomb(args.flood_mib or 600), encoding="gzip")
        if standin_http.asks_for_gzip(self.headers):
            return self.answer(200, ctype, standin_http.gzip_of(data), encoding="gzip")
        return self.answer(200, ctype, data)

    def do_GET(self):
        path = self.record()
        if path.endswith("check_version"):
            fault = args.check_fault
            if fault == "silent":
                time.sleep(600)
                return
            if fault == "status500":
                return self.answer(500, "text/html", b"<html>server error</html>")
            if fault == "notjson":
                return self.answer(200, "text/html", b"<html>not json</html>")
            body = json.dumps(envelope(), ensure_ascii=False).encode("utf-8")
            if fault in ("headers", "reset"):
                return self.lie(fault, "application/json", body)
            if fault in ("gzip", "gzipbomb"):
                return self.encoded(fault, "application/json", body)
            if fault == "chunk":
                return self.stream(fault)
            return self.answer(200, "application/json", body)
        if path == "/download/Install.exe":
            fault = args.download_fault
            if fault == "silent":
                time.sleep(600)
                return
            if fault == "status404":
                return self.answer(404, "text/html", b"<html>no such file</html>")
            if fault in ("trickle", "flood", "chunk"):
                return self.stream(fault)
            data = open(args.package, "rb").read() if args.package else b""
            if fault in ("headers", "reset"):
                return self.lie(fault, "application/octet-stream", data)
            if fault in ("chunked", "chunkedcut"):
                return self.chunked(data, fault == "chunked")
            if fault in ("gzip", "gzipbomb"):
                return self.encoded(fault, "application/octet-stream", data)
            if fault == "huge":
                return self.answer(200, "application/octet-stream", data, length=100 << 30)
            if fault == "cut":
                return self.answer(200, "application/octet-stream", data, send=len(data) // 2)
            if fault == "long":
                return self.answer(200, "application/octet-stream", data, length=len(data) + 100)
            if fault == "short":
                short = max(len(data) - 100, 0)
                return self.answer(200, "application/octet-stream", data, length=short, send=short)
            return self.answer(200, "application/octet-stream", data)
        if path == "/ipJson.jsp":
            if args.ip == "silent":
                time.sleep(600)
                return
            if args.ip == "chunk":
                return self.stream("chunk")
            return self.answer(200, "application/json", (json.dumps({"ip": args.ip}) + "\n").encode())
        return self.answer(404, "text/plain", b"no such path")


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--upgrade", type=int, default=0)
    p.add_argument("--package")
    p.add_argument("--download-scheme")
    p.add_argument("--no-download-url", action="store_true")
    p.add_argument("--area-id", type=int, default=0)
    p.add_argument("--alert", default="")
    p.add_argument("--check-fault", default="")
    p.add_argument("--download-fault", default="")
    p.add_argument("--flood-mib", type=int)
    p.add_argument("--ip", default="203.0.113.7")
    args = p.parse_args()

    server = standin_http.make_server(Handler, args.port, args.cert, args.key)
    args.port_in_use = server.server_address[1]
    standin_http.serve(server)


if __name__ == "__main__":
    sys.exit(main())
