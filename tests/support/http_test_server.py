#!/usr/bin/env python3
"""Scriptable HTTP(S) server on 127.0.0.1 for the unit tests.

Start:  http_test_server.py --listen plain:http --listen secure:https:CERT:KEY ...
It binds every listener to a free port on 127.0.0.1 and prints one JSON line
{"ports": {"plain": 41234, ...}}. Then it reads commands from stdin, one JSON object a line,
and answers each with one JSON line on stdout:

  {"cmd": "route", "path": "/x", "status": 200, "body": "...", "headers": {...},
   "mode": "normal", "body_size": 0, "delay_ms": 0}          -> {"ok": true}
  {"cmd": "log"}    -> {"ok": true, "log": [{"listener", "method", "path", "user_agent",
                                             "connection"}, ...]}
  {"cmd": "clear"}  -> {"ok": true}   (forgets the log, keeps the routes)
  {"cmd": "next", "path": "/x"}  -> {"ok": true}   (lets a held answer send its next piece)

Modes: "normal" answers with Content-Length; "chunked" answers without a length;
"hang" never answers; "stall_body" sends the headers and half the body, then waits;
"truncate" promises more bytes than it sends and closes; "close" closes without an answer;
"pieces" writes the Base64 texts of "pieces" one by one, "piece_delay_ms" apart (default 50);
with "held": true it sends the first at once and each further one on a "next" for its path.
"body_size" > 0 replaces the body with that many bytes of "x"; "body_b64" gives it as Base64.
"content_length" (normal and pieces modes): a text sent as the header instead of the real
length, or null to send none and end the body by closing the connection.
The server ends when stdin closes, so a test process that dies leaves nothing behind.
"""

import argparse
import base64
import http.server
import itertools
import json
import os
import socketserver
import ssl
import sys
import threading
import time

routes = {}
steps = {}  # path -> semaphore released by "next", for held pieces
log = []
lock = threading.Lock()
connection_ids = itertools.count(1)
stopping = threading.Event()


def wait_forever():
    # Daemon handler threads sleep here until the process ends.
    stopping.wait(120)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    listener = "?"

    def setup(self):
        super().setup()
        self.connection_id = next(connection_ids)

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with lock:
            log.append({
                "listener": self.listener,
                "method": "GET",
                "path": path,
                "user_agent": self.headers.get("User-Agent"),
                "accept": self.headers.get("Accept"),
                "connection": self.connection_id,
            })
            route = dict(routes.get(path, {"status": 404, "body": "not found"}))
            step = steps.setdefault(path, threading.Semaphore(0))
        delay = route.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000)
        mode = route.get("mode", "normal")
        if mode == "hang":
            wait_forever()
            return
        if mode == "close":
            self.close_connection = True
            return
        size = route.get("body_size", 0)
        if "body_b64" in route:
            body = base64.b64decode(route["body_b64"])
        else:
            body = b"x" * size if size else route.get("body", "").encode("utf-8")
        if mode == "pieces":
            pieces = [base64.b64decode(p) for p in route.get("pieces", [])]
            body = b"".join(pieces)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 16384
            for start in range(0, len(body), step):
                piece = body[start:start + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if mode == "truncate":
            self.send_header("Content-Length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        if "content_length" in route:
            if route["content_length"] is None:
                self.close_connection = True
            else:
                self.send_header("Content-Length", route["content_length"])
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "pieces":
            for index, piece in enumerate(pieces):
                if index and route.get("held"):
                    if not step.acquire(timeout=120):
                        return
                self.wfile.write(piece)
                self.wfile.flush()
                if not route.get("held"):
                    time.sleep(route.get("piece_delay_ms", 50) / 1000)
            return
        if mode == "stall_body":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            wait_forever()
            return
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def start_listener(spec):
    parts = spec.split(":")
    name, scheme = parts[0], parts[1]
    handler = type("Handler_" + name, (Handler,), {"listener": name})
    server = Server(("127.0.0.1", 0), handler)
    if scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(parts[2], parts[3])
        server.socket = context.wrap_socket(
            server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return name, server.server_address[1]


def answer(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()
    ports = dict(start_listener(spec) for spec in args.listen)
    answer({"ports": ports})
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        kind = command.pop("cmd")
        with lock:
            if kind == "route":
                path = command.pop("path")
                routes[path] = command
                steps[path] = threading.Semaphore(0)
                answer({"ok": True})
            elif kind == "log":
                answer({"ok": True, "log": list(log)})
            elif kind == "next":
                steps.setdefault(command["path"], threading.Semaphore(0)).release()
                answer({"ok": True})
            elif kind == "clear":
                log.clear()
                answer({"ok": True})
            else:
                answer({"ok": False, "error": "unknown command " + kind})
    stopping.set()
    os._exit(0)


if __name__ == "__main__":
    main()
