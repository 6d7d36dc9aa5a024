"""What the Python stand-ins share: their HTTP or HTTPS server on 127.0.0.1 with an
ephemeral port, announced as "listening 127.0.0.1:<port>" on the first line, and a
body sent as fast as it goes."""
import socket
import ssl
import struct
import time
import zlib
from http.server import ThreadingHTTPServer


def make_server(handler, port=0, cert=None, key=None):
    """The server, over TLS with this certificate and key when cert is given."""
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def serve(server):
    """Announces the port and serves until the stand-in is ended."""
    print("listening 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def flood(wfile, limit_bytes=None, progress=None, seconds=3600, piece=65536):
    """Writes zero bytes as fast as the client takes them, until limit_bytes are out,
    the client goes away or the time is up; returns how many were sent. progress, when
    given, is called with the count after every MiB. piece (a divisor or multiple of
    1 MiB) is the size of each write: larger ones keep the client's socket fuller."""
    chunk = b"\0" * piece
    sent = 0
    deadline = time.time() + seconds
    try:
        while time.time() < deadline and (limit_bytes is None or sent < limit_bytes):
            piece = chunk if limit_bytes is None else chunk[: limit_bytes - sent]
            wfile.write(piece)
            wfile.flush()
            sent += len(piece)
            if progress and sent % (1 << 20) == 0:
                progress(sent)
    except OSError:
        pass
    return sent


def gzip_of(data):
    """data gzip-encoded, as a host answering "Accept-Encoding: gzip" would send it."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


_bombs = {}


def gzip_bomb(mib):
    """A gzip body that inflates to mib MiB of zero bytes (some KiB per 10 MiB). After
    a full flush the compressor starts afresh, so every further MiB compresses to the
    same bytes: one is made and repeated, which takes a fraction of compressing it all."""
    if mib not in _bombs:
        block = b"\0" * (1 << 20)
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        first = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
        again = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH) if mib > 1 else b""
        crc = 0
        for _ in range(mib):
            crc = zlib.crc32(block, crc)
        header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
        trailer = struct.pack("<II", crc, (mib << 20) & 0xFFFFFFFF)
        _bombs[mib] = header + first + again * (mib - 1) + packer.flush() + trailer
    return _bombs[mib]


def asks_for_gzip(headers):
    """Whether the request's Accept-Encoding allows gzip."""
    for item in headers.get("Accept-Encoding", "").split(","):
        name, _, params = item.strip().partition(";")
        if name.strip().lower() in ("gzip", "*") and params.replace(" ", "") not in ("q=0", "q=0.0"):
            return True
    return False


def one_chunk(wfile, limit_bytes=None, progress=None, seconds=3600, piece=65536):
    """The body of a chunked reply that is one chunk announced as 1 TiB, its bytes
    sent as flood() sends them; returns how many were sent."""
    wfile.write(b"%x\r\n" % (1 << 40))
    return flood(wfile, limit_bytes, progress, seconds, piece)


def endless_headers(handler):
    """Answers 200, then header lines of 1 KB without end, until the client goes;
    returns when it has."""
    handler.send_response_only(200)
    handler.flush_headers()
    try:
        while True:
            handler.wfile.write(b"X-Pad: " + b"a" * 1000 + b"\r\n")
    except OSError:
        pass
    handler.close_connection = True


def reset(handler):
    """Ends the connection with a reset rather than an orderly close."""
    try:
        handler.wfile.flush()
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    handler.close_connection = True
