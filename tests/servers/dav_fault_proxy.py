#!/usr/bin/env python3
"""A scripted fault proxy in front of a real WebDAV server, for the tests of the WebDAV client.

Standard library only. Binds 127.0.0.1 on the given port (0: a free one), forwards to the upstream
server given by --upstream HOST:PORT, and prints one line, {"port": N}, when it is ready.

The test drives it through standard input, one JSON command per line, each answered by one JSON line
on standard output:

  {"op": "rule", "rule": RULE}        -> {"id": N}   adds a rule after the others
  {"op": "clear_rules"}                forgets the rules (not the log)
  {"op": "requests"}                  -> {"requests": [ENTRY...]}
  {"op": "wait_requests", "count": N, "done": BOOL, "timeout_ms": T}
      Answers once N requests have arrived (with "done": once N have been answered or cut), or the
      time is up, with {"count": n}.
  {"op": "wait_held", "gate": NAME, "timeout_ms": T}
      Answers once a request is held at that gate, with {"held": true, "index": I} (the request's
      place in the log), or {"held": false} when the time is up.
  {"op": "held", "gate": NAME}        -> {"held": BOOL}   whether a request waits at that gate now
  {"op": "release", "gate": NAME}      lets the requests held at that gate go on
  {"op": "clear"}                      forgets the rules, the log and the gates
  {"op": "stop"}                       ends the proxy (as does the end of standard input)

A RULE matches a request by "method" (absent: any) and "path" (exact, query ignored) or
"path_prefix"; of the requests it matches that no earlier rule acted on, it acts on those after the
first "skip" (0) and at most "times" of them (absent: all). The first rule that acts decides; a
request no rule acts on is forwarded. What a rule does, in this order:

  hold: NAME      the request, its body read whole, waits at that gate until the test releases it
                  (the test learns of it with wait_held); then the rest of the rule applies.
  hold_response: NAME
                  the same once the answer is known (the upstream server has answered, or the
                  scripted reply is due) and before any of it reaches the client.
  cut_request_after: N
                  only N bytes of the request body are read; the head and those bytes are passed
                  upstream unless "forward": false, then both connections are cut.
  reply: REPLY    answered here, not forwarded: status (200), headers [[k, v]...], and one body
                  source: body (text), body_b64, or generate {"size": N, "pattern": TEXT}; and
                  content_length: the length to announce (default: the real size).
  cut_response_after: N
                  the response (forwarded or scripted) is cut after N bytes of its body.
  drop_response: true
                  the request is forwarded and the upstream server acts on it, then the client
                  connection is cut before any of the answer reaches it (a connection that died
                  after the server stored a write).
  delay_ms: N     the answer (forwarded or scripted) waits N milliseconds before it is sent.

An ENTRY of the log: method, path, headers [[k, v]...], if_match, if_none_match (null when
absent), declared (the request's Content-Length, null when absent), received (the request body bytes
the proxy actually read), rule (the id of the rule that acted, or null), status (the status sent to
the client, null when none was), response_bytes (response body bytes written to the client socket,
chunk framing included), done, and connection (the number of the client connection it came on,
counted from 1 since the start). A request is logged as soon as its head has arrived.

Request bodies must carry a Content-Length (the WebDAV client always sends one).
"""

import argparse
import base64
import json
import socket
import socketserver
import threading
import time

from command_loop import serve_commands

STOP = threading.Event()


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.rules = []
        self.next_id = 1
        self.log = []
        self.gates = {}
        self.held = {}
        self.connections = 0

    def gate(self, name):
        # Called with the lock held.
        return self.gates.setdefault(name, threading.Event())


STATE = State()
UPSTREAM = ("127.0.0.1", 0)


def read_head(stream):
    """The lines of a message head, or None when the connection ended before one began."""
    lines = []
    while True:
        line = stream.readline(65537)
        if not line:
            return None if not lines else lines
        if line in (b"\r\n", b"\n"):
            if not lines:
                continue
            return lines
        lines.append(line.rstrip(b"\r\n").decode("latin-1"))


def parse_headers(lines):
    headers = []
    for line in lines:
        name, _, value = line.partition(":")
        headers.append([name.strip(), value.strip()])
    return headers


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def choose_rule(method, path):
    with STATE.lock:
        for rule in STATE.rules:
            r = rule["rule"]
            if r.get("method") not in (None, "*", method):
                continue
            if "path" in r and r["path"] != path:
                continue
            if "path_prefix" in r and not path.startswith(r["path_prefix"]):
                continue
            rule["seen"] += 1
            skip = int(r.get("skip", 0))
            times = r.get("times")
            if rule["seen"] <= skip:
                continue
            if times is not None and rule["seen"] > skip + int(times):
                continue
            return rule["id"], r
    return None, {}


def update(entry, **changes):
    with STATE.lock:
        entry.update(changes)
        STATE.lock.notify_all()


def generated(size, pattern):
    block = (pattern * (65536 // max(1, len(pattern)) + 1))[:65536]
    left = size
    while left > 0:
        piece = block[: min(left, len(block))]
        left -= len(piece)
        yield piece


def body_source(reply):
    if "generate" in reply:
        spec = reply["generate"]
        size = int(spec["size"])
        return size, generated(size, spec.get("pattern", "x").encode())
    if "body_b64" in reply:
        data = base64.b64decode(reply["body_b64"])
    else:
        data = reply.get("body", "").encode()
    return len(data), iter([data] if data else [])


REASONS = {200: "OK", 201: "Created", 204: "No Content", 207: "Multi-Status", 304: "Not Modified",
           301: "Moved Permanently", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           409: "Conflict", 412: "Precondition Failed", 500: "Internal Server Error",
           502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout"}


def hold(gate, index):
    """Waits at the gate until the test releases it; nothing without a gate."""
    if not gate:
        return
    with STATE.lock:
        event = STATE.gate(gate)
        STATE.held.setdefault(gate, []).append(index)
        STATE.lock.notify_all()
    event.wait()


def delay(rule):
    if rule.get("delay_ms"):
        time.sleep(int(rule["delay_ms"]) / 1000.0)


class Cut(Exception):
    """The rule cut the connection; the client connection must not be used again."""


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        with STATE.lock:
            STATE.connections += 1
            self.connection_number = STATE.connections
        self.client = self.request
        self.reader = self.client.makefile("rb")
        try:
            while not STOP.is_set():
                if not self.one_request():
                    break
        except (Cut, OSError, ValueError):
            pass
        finally:
            try:
                self.reader.close()
                self.client.close()
            except OSError:
                pass

    def send(self, entry, data, body=False):
        self.client.sendall(data)
        if body:
            with STATE.lock:
                entry["response_bytes"] += len(data)

    def cut(self):
        try:
            self.client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        raise Cut()

    def one_request(self):
        head = read_head(self.reader)
        if head is None:
            return False
        method, target, version = (head[0].split(" ", 2) + ["", ""])[:3]
        headers = parse_headers(head[1:])
        path = target.split("?", 1)[0]
        declared = header(headers, "Content-Length")
        declared = int(declared) if declared is not None else None
        rule_id, rule = choose_rule(method, path)
        entry = {"method": method, "path": path, "headers": headers,
                 "if_match": header(headers, "If-Match"),
                 "if_none_match": header(headers, "If-None-Match"),
                 "declared": declared, "received": 0, "rule": rule_id, "status": None,
                 "response_bytes": 0, "done": False, "connection": self.connection_number}
        with STATE.lock:
            index = len(STATE.log)
            STATE.log.append(entry)
            STATE.lock.notify_all()
        try:
            return self.serve(entry, index, method, target, version, headers, declared, rule)
        finally:
            update(entry, done=True)

    def read_body(self, entry, length):
        pieces = []
        left = length
        while left > 0:
            piece = self.reader.read(min(left, 1 << 16))
            if not piece:
                break
            pieces.append(piece)
            left -= len(piece)
            with STATE.lock:
                entry["received"] += len(piece)
        return b"".join(pieces)

    def serve(self, entry, index, method, target, version, headers, declared, rule):
        cut_request = rule.get("cut_request_after")
        if cut_request is not None and declared is not None:
            body = self.read_body(entry, min(int(cut_request), declared))
            if rule.get("forward", True):
                upstream = self.open_upstream(method, target, version, headers)
                try:
                    upstream.sendall(body)
                finally:
                    upstream.close()
            self.cut()
        body = self.read_body(entry, declared or 0)
        if declared is not None and len(body) < declared:
            return False

        hold(rule.get("hold"), index)
        if "reply" in rule:
            hold(rule.get("hold_response"), index)
            delay(rule)
            return self.scripted(entry, method, rule)
        return self.forward(entry, index, method, target, version, headers, body, rule)

    def scripted(self, entry, method, rule):
        reply = rule["reply"]
        status = int(reply.get("status", 200))
        size, pieces = body_source(reply)
        announced = reply.get("content_length", size)
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        for k, v in reply.get("headers", []):
            lines.append("%s: %s" % (k, v))
        if announced is not None:
            lines.append("Content-Length: %d" % announced)
        update(entry, status=status)
        self.send(entry, ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if method == "HEAD":
            return True
        limit = rule.get("cut_response_after")
        sent = 0
        for piece in pieces:
            if limit is not None and sent + len(piece) >= int(limit):
                self.send(entry, piece[: int(limit) - sent], body=True)
                self.cut()
            self.send(entry, piece, body=True)
            sent += len(piece)
        if limit is not None or announced is None or announced != size:
            self.cut()
        return True

    def open_upstream(self, method, target, version, headers):
        upstream = socket.create_connection(UPSTREAM)
        # One upstream connection per request, closed by the server after its answer, so that the
        # end of the upstream stream is the end of the response whatever its framing.
        lines = ["%s %s %s" % (method, target, version or "HTTP/1.1")]
        for k, v in headers:
            if k.lower() in ("connection", "keep-alive", "proxy-connection"):
                continue
            lines.append("%s: %s" % (k, v))
        lines.append("Connection: close")
        upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        return upstream

    def forward(self, entry, index, method, target, version, headers, body, rule):
        upstream = self.open_upstream(method, target, version, headers)
        try:
            if body:
                upstream.sendall(body)
            stream = upstream.makefile("rb")
            head = read_head(stream)
            if head is None:
                self.cut()
            hold(rule.get("hold_response"), index)
            if rule.get("drop_response"):
                self.cut()
            delay(rule)
            status_line = head[0]
            status = int(status_line.split(" ", 2)[1])
            response_headers = parse_headers(head[1:])
            framed = (header(response_headers, "Content-Length") is not None
                      or (header(response_headers, "Transfer-Encoding") or "").lower() == "chunked"
                      or method == "HEAD" or status in (204, 304) or 100 <= status < 200)
            lines = [status_line]
            for k, v in response_headers:
                if k.lower() in ("connection", "keep-alive"):
                    continue
                lines.append("%s: %s" % (k, v))
            if not framed:
                lines.append("Connection: close")
            update(entry, status=status)
            self.send(entry, ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            limit = rule.get("cut_response_after")
            sent = 0
            while True:
                piece = stream.read1(1 << 16)
                if not piece:
                    break
                if limit is not None and sent + len(piece) >= int(limit):
                    self.send(entry, piece[: int(limit) - sent], body=True)
                    self.cut()
                self.send(entry, piece, body=True)
                sent += len(piece)
            if limit is not None or not framed:
                self.cut()
            return True
        finally:
            upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def wait_until(predicate, timeout_ms):
    deadline = time.monotonic() + timeout_ms / 1000.0
    with STATE.lock:
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            STATE.lock.wait(left)
        return True


def command(line):
    message = json.loads(line)
    op = message.get("op")
    timeout_ms = message.get("timeout_ms", 60000)
    if op == "rule":
        with STATE.lock:
            rule_id = STATE.next_id
            STATE.next_id += 1
            STATE.rules.append({"id": rule_id, "rule": message["rule"], "seen": 0})
        return {"id": rule_id}
    if op == "clear_rules":
        with STATE.lock:
            STATE.rules.clear()
        return {"ok": True}
    if op == "requests":
        with STATE.lock:
            return {"requests": [dict(e) for e in STATE.log]}
    if op == "wait_requests":
        count = message["count"]
        if message.get("done"):
            wait_until(lambda: sum(1 for e in STATE.log if e["done"]) >= count, timeout_ms)
            with STATE.lock:
                return {"count": sum(1 for e in STATE.log if e["done"])}
        wait_until(lambda: len(STATE.log) >= count, timeout_ms)
        with STATE.lock:
            return {"count": len(STATE.log)}
    if op == "wait_held":
        gate = message["gate"]
        if wait_until(lambda: bool(STATE.held.get(gate)), timeout_ms):
            with STATE.lock:
                return {"held": True, "index": STATE.held[gate][0]}
        return {"held": False}
    if op == "held":
        with STATE.lock:
            return {"held": bool(STATE.held.get(message["gate"]))}
    if op == "release":
        with STATE.lock:
            STATE.gate(message["gate"]).set()
        return {"ok": True}
    if op == "clear":
        with STATE.lock:
            STATE.rules.clear()
            STATE.log.clear()
            for event in STATE.gates.values():
                event.set()
            STATE.gates.clear()
            STATE.held.clear()
        return {"ok": True}
    if op == "stop":
        return None
    return {"error": "unknown op"}


def main():
    global UPSTREAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upstream", required=True, help="HOST:PORT of the real server")
    args = parser.parse_args()
    host, _, port = args.upstream.rpartition(":")
    UPSTREAM = (host or "127.0.0.1", int(port))

    server = Server(("127.0.0.1", args.port), Handler)
    serve_commands(server, command, STOP)


if __name__ == "__main__":
    main()
