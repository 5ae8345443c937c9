#!/usr/bin/env python3
"""A scripted HTTP(S) server for the tests of the back-end's network features.

Standard library only. Binds 127.0.0.1 on the given port (0: a free one) and prints one line,
{"port": N}, when it is ready. With --cert and --key it speaks TLS.

The test drives it through standard input, one JSON command per line, each answered by one JSON
line on standard output:

  {"op": "route", "path": "/x", "replies": [REPLY, ...]}
      Requests to that path (any method, query ignored) take the replies in turn; the last one is
      repeated. A path without a route answers 404.
  {"op": "requests"}            -> {"requests": [{"method", "path", "version", "headers": [[k, v]...],
                                                 "body_b64"}...]}
  {"op": "wait_requests", "count": N, "timeout_ms": T}
      Answers once N requests have arrived (or the time is up), with {"count": n}.
  {"op": "release", "gate": NAME}
      Lets the replies that wait for that gate go on.
  {"op": "clear"}               forgets the routes and the recorded requests.
  {"op": "stop"}                ends the server (as does the end of standard input).

A REPLY is an object:
  status (200), headers ([[k, v]...]), and one body source: body (text), body_b64, body_file (a
  file streamed from disk), or generate {"size": N, "pattern": TEXT} (N bytes repeating the
  pattern, never held whole);
  content_length: the Content-Length to announce (default: the real size; null: none, the body
      then ends with the connection);
  delay_ms: wait before the status line;
  gate: wait for that gate before the status line;
  hang: true: read the request and never answer;
  stall_after: after that many body bytes, wait for ever;
  close_after: after that many body bytes, cut the connection;
  trickle {"chunk": N, "interval_ms": T, "from": "start"|"body"}: send the reply (from its first
      byte, or from its body) N bytes at a time with a pause between.
Every request is recorded when its head and body were read, before any reply is sent.
"""

import argparse
import base64
import json
import os
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from command_loop import serve_commands

STOP = threading.Event()


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.routes = {}
        self.requests = []
        self.gates = {}

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())


STATE = State()


def generated(size, pattern):
    block = (pattern * (65536 // max(1, len(pattern)) + 1))[:65536]
    left = size
    while left > 0:
        piece = block[: min(left, len(block))]
        left -= len(piece)
        yield piece


def file_pieces(path):
    with open(path, "rb") as f:
        while True:
            piece = f.read(65536)
            if not piece:
                return
            yield piece


def body_source(reply):
    if "body_file" in reply:
        path = reply["body_file"]
        return os.path.getsize(path), file_pieces(path)
    if "generate" in reply:
        spec = reply["generate"]
        pattern = spec.get("pattern", "x").encode()
        size = int(spec["size"])
        return size, generated(size, pattern)
    if "body_b64" in reply:
        data = base64.b64decode(reply["body_b64"])
    else:
        data = reply.get("body", "").encode()
    return len(data), iter([data] if data else [])


def wait_forever():
    STOP.wait()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        context = getattr(self.server, "tls_context", None)
        if context is not None:
            self.request.settimeout(30)
            try:
                self.request = context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                self.request.close()
                raise
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        with STATE.lock:
            STATE.requests.append(
                {
                    "method": self.command,
                    "path": self.path,
                    "version": self.request_version,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body_b64": base64.b64encode(body).decode(),
                }
            )
            STATE.lock.notify_all()
            route = STATE.routes.get(path)
            if route is None:
                reply = {"status": 404, "body": "no route"}
            else:
                reply = route["replies"][min(route["next"], len(route["replies"]) - 1)]
                route["next"] += 1
        self.answer(reply)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PROPFIND = do_MKCOL = do_OPTIONS = serve

    def send_raw(self, data, trickle):
        if not trickle:
            self.wfile.write(data)
            self.wfile.flush()
            return
        chunk = max(1, int(trickle.get("chunk", 1)))
        interval = trickle.get("interval_ms", 1000) / 1000.0
        for i in range(0, len(data), chunk):
            self.wfile.write(data[i : i + chunk])
            self.wfile.flush()
            if STOP.wait(interval):
                return

    def answer(self, reply):
        if reply.get("hang"):
            wait_forever()
            return
        if reply.get("gate"):
            STATE.gate(reply["gate"]).wait()
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000.0)
        status = int(reply.get("status", 200))
        size, pieces = body_source(reply)
        announced = reply.get("content_length", size)
        trickle = reply.get("trickle")
        head_trickle = trickle if trickle and trickle.get("from", "start") == "start" else None
        body_trickle = trickle if trickle else None

        lines = ["HTTP/1.1 %d %s" % (status, self.responses.get(status, ("Status",))[0])]
        for k, v in reply.get("headers", []):
            lines.append("%s: %s" % (k, v))
        if announced is not None:
            lines.append("Content-Length: %d" % announced)
        else:
            lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        self.send_raw(head, head_trickle)
        if self.command == "HEAD":
            return

        stall_after = reply.get("stall_after")
        close_after = reply.get("close_after")
        sent = 0
        for piece in pieces:
            for limit, action in ((stall_after, "stall"), (close_after, "close")):
                if limit is not None and sent + len(piece) >= limit:
                    self.send_raw(piece[: limit - sent], body_trickle)
                    if action == "stall":
                        wait_forever()
                    else:
                        self.cut()
                    return
            self.send_raw(piece, body_trickle)
            sent += len(piece)
        if announced is None or announced != size:
            self.cut()

    def cut(self):
        self.wfile.flush()
        self.close_connection = True
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def command(line):
    message = json.loads(line)
    op = message.get("op")
    if op == "route":
        with STATE.lock:
            STATE.routes[message["path"]] = {"replies": message["replies"], "next": 0}
        return {"ok": True}
    if op == "requests":
        with STATE.lock:
            return {"requests": list(STATE.requests)}
    if op == "wait_requests":
        deadline = time.monotonic() + message.get("timeout_ms", 30000) / 1000.0
        with STATE.lock:
            while len(STATE.requests) < message["count"]:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                STATE.lock.wait(left)
            return {"count": len(STATE.requests)}
    if op == "release":
        STATE.gate(message["gate"]).set()
        return {"ok": True}
    if op == "clear":
        with STATE.lock:
            STATE.routes.clear()
            STATE.requests.clear()
        return {"ok": True}
    if op == "stop":
        return None
    return {"error": "unknown op"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.tls_context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.tls_context = context
    serve_commands(server, command, STOP)


if __name__ == "__main__":
    main()
