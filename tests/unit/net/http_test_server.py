#!/usr/bin/env python3
"""A small HTTP and HTTPS server for the HTTP client's tests (standard library
only, 127.0.0.1, free ports). The HTTPS side uses a self-signed certificate
made at start with openssl in a temporary folder.

Prints one line when ready: "READY <http port> <https port> <certificate file>",
then serves until killed.

Paths (on both servers):
  /echo                 200, a JSON record of the request: method, path,
                        headers as [name, value] pairs, body
  /chain/N              N > 0: 302 to /chain/N-1; N == 0: as /echo
  /status/CODE?to=URL   CODE with Location URL when "to" is given
  /hang                 reads the request and never answers
  /stall-body           200 with Content-Length 100, ten bytes, then nothing
  /trickle/CODE?to=URL&seconds=S
                        CODE (with Location URL when "to" is given) and
                        Content-Length 100 at once, then the body a byte at a
                        time over about 3 seconds (S seconds when given);
                        further query pairs only tell trickles apart in /seen
  /big/N                200 with a body of N bytes
  /seen                 200, a JSON list of every path this server was asked for
                        (and "trickle-done PATH" or "trickle-cut PATH" once a
                        trickle ended with the client still there or gone)
  /exchange-as          the request's body is a path: later requests for
                        /api/presenter/exchange are answered as that path
  /exchange-answer      200, a valid ticket exchange answer for the presentation
                        /projects/demo/present of the Host asked, with the
                        cookie value "for-" + the ticket that arrived
"""
import http.server
import json
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

EXCHANGE_PATH = "/api/presenter/exchange"
SESSION = "6d2f1c1e-8c55-4d3b-9b1e-2f43a6c1d0aa"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _echo(self, body):
        record = {
            "method": self.command,
            "version": self.request_version,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        self._send(200, json.dumps(record).encode(), [("Content-Type", "application/json")])

    def _exchange_answer(self, body):
        """A valid ticket exchange answer for the presentation of the Host
        the request came to; the cookie's value tells which ticket arrived."""
        try:
            ticket = json.loads(body)["ticket"]
        except (ValueError, KeyError, TypeError):
            ticket = None
        record = {
            "url": "http://%s/projects/demo/present?session=%s" % (self.headers["Host"], SESSION),
            "cookie": {"name": "velto_session", "value": "for-%s" % ticket,
                       "expiresAt": 4102444800},
        }
        self._send(200, json.dumps(record).encode(), [("Content-Type", "application/json")])

    def _route(self):
        body = self._body()
        path = self.path
        if path == EXCHANGE_PATH and self.server.exchange_as:
            path = self.server.exchange_as
        url = urllib.parse.urlsplit(path)
        parts = url.path.strip("/").split("/")
        query = urllib.parse.parse_qs(url.query)
        seen = self.server.seen
        if parts[0] == "seen":
            self._send(200, json.dumps(seen).encode())
            return
        if parts[0] == "exchange-as":
            self.server.exchange_as = body.decode()
            self._send(200)
            return
        seen.append(self.path)
        if parts[0] == "exchange-answer":
            self._exchange_answer(body)
        elif parts[0] == "echo":
            self._echo(body)
        elif parts[0] == "chain":
            n = int(parts[1])
            if n > 0:
                self._send(302, b"moved", [("Location", "/chain/%d" % (n - 1))])
            else:
                self._echo(body)
        elif parts[0] == "status":
            headers = [("Location", query["to"][0])] if "to" in query else []
            self._send(int(parts[1]), b"status body", headers)
        elif parts[0] == "hang":
            time.sleep(60)
            self.close_connection = True
        elif parts[0] == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
        elif parts[0] == "trickle":
            # A head at once (with Location when "to" is given), then a body
            # of 100 bytes over about 3 seconds, or over "seconds"; records
            # whether the client stayed to the end.
            pause = float(query["seconds"][0]) / 100 if "seconds" in query else 0.03
            self.send_response(int(parts[1]))
            if "to" in query:
                self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            try:
                for _ in range(100):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(pause)
                seen.append("trickle-done " + self.path)
            except OSError:
                seen.append("trickle-cut " + self.path)
            self.close_connection = True
        elif parts[0] == "big":
            self._send(200, b"x" * int(parts[1]))
        else:
            self._send(404, b"not found")

    do_GET = _route
    do_POST = _route
    do_PUT = _route


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler):
        super().__init__(address, handler)
        self.seen = []
        self.exchange_as = None

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


class TlsServer(Server):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, address = super().get_request()
        sock.settimeout(10)
        return self.context.wrap_socket(sock, server_side=True), address


def main():
    folder = tempfile.mkdtemp(prefix="velto-http-test-")
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    plain = Server(("127.0.0.1", 0), Handler)
    secure = TlsServer(("127.0.0.1", 0), Handler, context)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d %d %s" % (plain.server_address[1], secure.server_address[1], cert), flush=True)
    try:
        # Ends when the test closes our standard input (or kills us).
        sys.stdin.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
