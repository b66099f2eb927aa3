#!/usr/bin/env python3
"""Stand-ins of the news hosts for the real tovel: the aggregator (feeds, article
pages and their batchexecute call), the trends feed and the favicon service over
TLS with the test certificate, and a publisher over plain HTTP.

    news_servers.py FIXTURES TLS_DIR PORT_FILE

PORT_FILE gets "tls_port http_port" once both listen; each request is logged
to stderr as "host path"."""
import http.server
import json
import os
import ssl
import struct
import sys
import threading
import urllib.parse
import zlib

fixtures, tls_dir, port_file = sys.argv[1:4]


def read(name):
    with open(f"{fixtures}/{name}", encoding="utf-8") as f:
        return f.read()


def png(seed):
    """A 16 x 16 picture of one colour drawn from the name."""
    h = zlib.crc32(seed.encode())
    rgb = bytes([64 + h % 160, 64 + (h >> 8) % 160, 64 + (h >> 16) % 160])
    raw = b"".join(b"\0" + rgb * 16 for _ in range(16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def head_of(story):
    heads = ["head_folha.html", "head_estadao.html", "head_poder.html"]
    page = read(heads[zlib.crc32(story.encode()) % len(heads)])
    return page.replace("</head>", "</head><body>" + read("page_g1.html").split("<body>", 1)[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        sys.stderr.write(f"{self.headers.get('Host', '')} {self.path}\n")

    def send(self, body, kind="text/html; charset=utf-8", status=200):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if host == "trends.google.com" and url.path == "/trending/rss":
            return self.send(read("trends.rss"), "application/rss+xml")
        if host == "news.google.com" and url.path.startswith("/rss/articles/"):
            return self.send('<html><body><c-wiz><div jscontroller="x" data-n-a-sg="AVsg" data-n-a-ts="1798417800"></div></c-wiz></body></html>')
        if host == "news.google.com" and url.path.startswith("/rss"):
            return self.send(read("top.rss"), "application/rss+xml")
        if host == "www.google.com" and url.path == "/s2/favicons":
            return self.send(png(query.get("domain", [""])[0]), "image/png")
        if host == "publisher.test":
            return self.send(head_of(url.path))
        self.send("not here", "text/plain", 404)

    def do_POST(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
        if host == "news.google.com" and self.path.startswith("/_/DotsSplashUi/data/batchexecute"):
            req = json.loads(urllib.parse.parse_qs(body)["f.req"][0])
            story = json.loads(req[0][0][1])[2]
            inner = json.dumps(["garturlres", f"http://publisher.test/{story}", 1])
            return self.send(")]}'\n\n" + json.dumps([["wrb.fr", "Fbv4je", inner, None, None, None, "generic"]]), "application/json")
        self.send("not here", "text/plain", 404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


secure = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(f"{tls_dir}/server.pem", f"{tls_dir}/server.key")
secure.socket = context.wrap_socket(secure.socket, server_side=True)
plain = Server(("127.0.0.1", 0), Handler)
for s in (secure, plain):
    threading.Thread(target=s.serve_forever, daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    f.write(f"{secure.server_address[1]} {plain.server_address[1]}\n")
os.rename(port_file + ".tmp", port_file)
threading.Event().wait()
