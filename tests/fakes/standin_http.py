"""What the Python stand-ins share: their HTTP or HTTPS server on 127.0.0.1 with an
ephemeral port, announced as "listening 127.0.0.1:<port>" on the first line, and a
body sent as fast as it goes."""
import ssl
import time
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


def flood(wfile, limit_bytes=None, progress=None, seconds=3600):
    """Writes zero bytes as fast as the client takes them, until limit_bytes are out,
    the client goes away or the time is up; returns how many were sent. progress, when
    given, is called with the count after every MiB."""
    chunk = b"\0" * 65536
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
