#!/usr/bin/python3
"""Stand-in for the component download folder and the feedback upload service.

Listens on 127.0.0.1 (an ephemeral port), prints "listening 127.0.0.1:<port>" first,
then one JSON line per request it received.

  --root DIR     files served for downloads
  --cert/--key   serve HTTPS with this certificate
  --save DIR     uploaded files are kept here under their file names
  --salt TEXT    the signing salt; each upload's signature is checked with it

Downloads: GET /<mode>/<file>, where mode is
  ok       the file as it is (404 when it is not in --root)
  missing  404
  wrong    the file's bytes with its first byte changed (same length)
  cut      the full Content-Length, half of the bytes, then the connection closes
  silent   the request is read and never answered
  trickle  Content-Length 100 MB, then one byte every 200 ms; when the client
           closes the connection a line {"event": "closed", "file": ...} follows
  flood    no Content-Length, bytes as fast as the client takes them (at most
           --flood-mib MiB when given); a line {"event": "flooding", "sent": N}
           follows every MiB, and {"event": "flood", "file": ..., "sent": N} when
           it ends
  huge     Content-Length 100 GiB announced, then the file
  gzip     the file gzip-encoded when the request's Accept-Encoding allows it,
           else as it is
  gzipbomb a gzip body that inflates to --flood-mib MiB (600 when not given) of
           zero bytes, whatever the request allowed
  chunk    chunked, one chunk announced as 1 TiB, its bytes sent and noted as for
           flood, 1 MiB a write: a host that keeps the client's socket full
  slow     the file as it is (404 when it is not in --root), sent in ten pieces
           250 ms apart: a download that lasts some 2.5 s without stalling; when
           the client closes the connection first, {"event": "closed", ...} follows
  chunks   the file chunked, in chunks of 1, 10, 1000 and 65536 bytes in turn
  stall    the full Content-Length, half of the bytes, then silence
  close    the request is read and the connection closed without an answer
  moved    302 to /ok/<file>
  headers  200, then header lines of 1 KB without end; {"event": "closed", ...}
           follows when the client goes
  reset    the full Content-Length, half of the bytes, then a reset
Each GET's line holds its request line and headers ("request_line", "headers":
[[name, value], ...] in the order sent).
Uploads: POST /reply/<kind>/<anything>?<query>, where kind is
  ok (code 0), refused (code -12 with a text), failed (code -1), other (code 7),
  notjson, array, stringcode ("0"), fractioncode (0.5), nocode, status500, silent,
  slow<ms> (code 0 after that many milliseconds), flood<MiB> (code 0 in an
  object whose "ext" holds that many MiB, 3 when not given), headers (200, then
  header lines of 1 KB without end), gzipbomb (a gzip body that inflates to
  --flood-mib MiB, 600 when not given, whatever the request allowed) and chunk
  (chunked, one chunk announced as 1 TiB, its bytes sent and noted as for the
  download's chunk)
"""
import argparse
import hashlib
import json
import os
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

import standin_http

REFUSED_TEXT = "账号异常，请重新登录后反馈"

REPLIES = {
    "ok": (200, {"code": 0, "text": "ok", "ext": ""}),
    "refused": (200, {"code": -12, "text": REFUSED_TEXT}),
    "failed": (200, {"code": -1, "text": "busy"}),
    "other": (200, {"code": 7, "text": "seven"}),
    "notjson": (200, b"<html>busy</html>"),
    "array": (200, [0, 1]),
    "stringcode": (200, {"code": "0"}),
    "fractioncode": (200, {"code": 0.5}),
    "nocode": (200, {"text": "no code"}),
    "status500": (500, {"code": 0}),
}

lock = threading.Lock()
options = None


def record(entry):
    with lock:
        print(json.dumps(entry, ensure_ascii=False), flush=True)


def parse_multipart(body, content_type):
    """Our own reader of multipart/form-data: a list of parts in the order sent."""
    marker = "boundary="
    at = content_type.find(marker)
    if at < 0:
        return None
    boundary = content_type[at + len(marker):].split(";")[0].strip().strip('"').encode()
    delimiter = b"--" + boundary
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        if chunk.endswith(b"\r\n"):
            chunk = chunk[:-2]
        head, _, data = chunk.partition(b"\r\n\r\n")
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        fields = {}
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            if key:
                fields[key] = value.strip('"')
        parts.append({
            "name": fields.get("name"),
            "filename": fields.get("filename"),
            "disposition": disposition,
            "content_type": headers.get("content-type"),
            "size": len(data),
            "md5": hashlib.md5(data).hexdigest(),
            "data": data,
        })
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        segments = path.lstrip("/").split("/", 1)
        mode = segments[0]
        name = urllib.parse.unquote(segments[1]) if len(segments) > 1 else ""
        record({"method": "GET", "path": path, "mode": mode, "file": name,
                "accept_encoding": self.headers.get("Accept-Encoding"),
                "request_line": self.requestline, "headers": [[k, v] for k, v in self.headers.items()]})
        if mode == "silent":
            time.sleep(3600)
            return
        if mode == "close":
            self.close_connection = True
            return
        if mode == "headers":
            standin_http.endless_headers(self)
            record({"event": "closed", "file": name})
            return
        if mode == "moved":
            self.send_response(302)
            self.send_header("Location", "/ok/" + urllib.parse.quote(name))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "trickle":
            return self.trickle(name)
        if mode in ("flood", "chunk"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if mode == "chunk":
                self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            limit = options.flood_mib << 20 if options.flood_mib is not None else None
            noted = lambda n: record({"event": "flooding", "sent": n})
            if mode == "flood":
                sent = standin_http.flood(self.wfile, limit, noted)
            else:
                sent = standin_http.one_chunk(self.wfile, limit, noted, piece=1 << 20)
            record({"event": "flood", "file": name, "sent": sent})
            return
        if mode == "gzipbomb":
            return self.send(200, "application/octet-stream", standin_http.gzip_bomb(options.flood_mib or 600),
                             encoding="gzip")
        source = os.path.join(options.root or "", os.path.basename(name))
        if mode == "missing" or not options.root or not os.path.isfile(source):
            return self.send(404, "text/plain", b"not here")
        with open(source, "rb") as f:
            data = f.read()
        if mode == "ok":
            return self.send(200, "application/octet-stream", data)
        if mode == "gzip":
            if standin_http.asks_for_gzip(self.headers):
                return self.send(200, "application/octet-stream", standin_http.gzip_of(data), encoding="gzip")
            return self.send(200, "application/octet-stream", data)
        if mode == "slow":
            return self.slow(name, data)
        if mode == "chunks":
            return self.chunks(data)
        if mode == "huge":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(100 << 30))
            self.end_headers()
            try:
                self.wfile.write(data)
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        if mode == "wrong":
            changed = bytes([data[0] ^ 0xFF]) + data[1:] if data else b"x"
            return self.send(200, "application/octet-stream", changed)
        if mode == "reset":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            standin_http.reset(self)
            return
        if mode in ("cut", "stall"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if mode == "stall":
                time.sleep(3600)
            self.close_connection = True
            return
        self.send(404, "text/plain", b"unknown mode")

    def slow(self, name, data):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        pieces = 10
        step = (len(data) + pieces - 1) // pieces or 1
        try:
            for at in range(0, pieces * step, step):
                time.sleep(0.25)
                self.wfile.write(data[at:at + step])
                self.wfile.flush()
        except OSError:
            record({"event": "closed", "file": name})
            self.close_connection = True

    def chunks(self, data):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        sizes = (1, 10, 1000, 65536)
        at = 0
        turn = 0
        while at < len(data):
            piece = data[at:at + sizes[turn % len(sizes)]]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            at += len(piece)
            turn += 1
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def trickle(self, name):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(100 * 1024 * 1024))
        self.end_headers()
        try:
            for _ in range(3000):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.2)
        except OSError:
            record({"event": "closed", "file": name})
        self.close_connection = True

    def do_POST(self):
        split = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        segments = split.path.lstrip("/").split("/")
        kind = segments[1] if len(segments) > 1 and segments[0] == "reply" else "ok"
        parts = parse_multipart(body, self.headers.get("Content-Type", "")) or []
        entry = {
            "method": "POST",
            "path": split.path,
            "query": split.query,
            "content_type": self.headers.get("Content-Type", ""),
            "parts": [],
        }
        texts = {}
        for part in parts:
            shown = {k: v for k, v in part.items() if k != "data"}
            if part["filename"] is None:
                shown["text"] = part["data"].decode("utf-8", "replace")
                texts[part["name"]] = shown["text"]
            elif options.save:
                target = os.path.join(options.save, os.path.basename(part["filename"]))
                with open(target, "wb") as f:
                    f.write(part["data"])
                shown["saved"] = target
            entry["parts"].append(shown)
        if options.salt is not None and "sign_key" in texts:
            description = urllib.parse.unquote(texts.get("error_content", ""), encoding="utf-8")
            expected = hashlib.md5((texts.get("uid", "") + description + options.salt).encode("utf-8")).hexdigest()
            entry["description"] = description
            entry["signature_ok"] = expected == texts["sign_key"]
        record(entry)
        if kind == "silent":
            time.sleep(3600)
            return
        if kind.startswith("slow"):
            time.sleep(int(kind[4:] or "1000") / 1000.0)
            kind = "ok"
        if kind == "headers":
            standin_http.endless_headers(self)
            record({"event": "closed", "path": split.path})
            return
        if kind == "gzipbomb":
            return self.send(200, "application/json", standin_http.gzip_bomb(options.flood_mib or 600),
                             encoding="gzip")
        if kind == "chunk":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            limit = options.flood_mib << 20 if options.flood_mib is not None else None
            sent = standin_http.one_chunk(self.wfile, limit, lambda n: record({"event": "flooding", "sent": n}),
                                          piece=1 << 20)
            record({"event": "flood", "path": split.path, "sent": sent})
            self.close_connection = True
            return
        if kind.startswith("flood"):
            mib = int(kind[5:] or "3")
            data = json.dumps({"code": 0, "text": "ok", "ext": "x" * (mib << 20)}).encode("utf-8")
            try:
                self.send(200, "application/json", data)
            except OSError:
                record({"event": "closed", "path": split.path})
            return
        status, reply = REPLIES.get(kind, REPLIES["ok"])
        data = reply if isinstance(reply, bytes) else json.dumps(reply, ensure_ascii=False).encode("utf-8")
        self.send(status, "application/json", data)

    def send(self, status, ctype, data, encoding=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    global options
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--save")
    ap.add_argument("--salt")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--flood-mib", type=int)
    options = ap.parse_args()
    standin_http.serve(standin_http.make_server(Handler, options.port, options.cert, options.key))


if __name__ == "__main__":
    main()
