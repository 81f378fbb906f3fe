#!/usr/bin/env python3
"""A stand-in AI provider for the tests, on loopback only.

Plain HTTP on 127.0.0.1 (the route of a local model server) and HTTPS with a self-signed
certificate on 127.0.0.2 (which a client that checks certificates must refuse). Prints
{"http": PORT, "https": PORT} on its first line, then serves until killed.

Every request outside /__control/ is recorded (server, method, path, headers, body) and answered
with the next step of the script, in order:
  {"status": 200, "json": VALUE | "body": TEXT, "headers": {...}, "delay": SECONDS,
   "close": true (hang up without answering), "partial": true (cut the body short)}
With no step left it answers 500. Control, on the plain server only:
  POST /__control/script   a JSON list of steps replaces the script; the records are cleared
  GET  /__control/requests the recorded requests, oldest first
"""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
script = []
records = []


class Handler(BaseHTTPRequestHandler):
    server_name = "http"

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body, headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _control(self, raw):
        global script
        if self.path == "/__control/script":
            with lock:
                script = json.loads(raw)
                records.clear()
            return self._send(200, b"null")
        if self.path == "/__control/requests":
            with lock:
                return self._send(200, json.dumps(records).encode())
        return self._send(404, b"{}")

    def _serve(self):
        raw = self._body()
        if self.server_name == "http" and self.path.startswith("/__control/"):
            return self._control(raw)
        with lock:
            records.append({
                "server": self.server_name,
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": raw.decode("utf-8", "replace"),
            })
            step = script.pop(0) if script else None
        if step is None:
            return self._send(500, b'{"error":{"message":"no scripted answer"}}')
        if step.get("delay"):
            time.sleep(step["delay"])
        if step.get("close"):
            self.close_connection = True
            return
        if "json" in step:
            body = json.dumps(step["json"]).encode()
            headers = {"Content-Type": "application/json"}
        else:
            body = step.get("body", "").encode()
            headers = {"Content-Type": "text/plain"}
        headers.update(step.get("headers", {}))
        status = step.get("status", 200)
        try:
            if step.get("partial"):
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body) + 1000))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True
                return
            self._send(status, body, headers)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = _serve
    do_POST = _serve
    do_PUT = _serve
    do_DELETE = _serve


class TlsHandler(Handler):
    server_name = "https"


def main():
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = ThreadingHTTPServer(("127.0.0.2", 0), TlsHandler)
    folder = tempfile.mkdtemp(prefix="ai-stand-in-")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-subj", "/CN=127.0.0.2", "-addext", "subjectAltName=IP:127.0.0.2", "-days", "2",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"http": plain.server_address[1], "https": secure.server_address[1]}), flush=True)
    # Serves until killed or until the test closes its end of our standard input.
    sys.stdin.read()


if __name__ == "__main__":
    main()
