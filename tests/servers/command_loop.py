"""The control loop the test servers share: they print their port as the first JSON line, then
answer one JSON command a line from standard input until told to stop or the input closes."""

import json
import os
import sys
import threading


def serve_commands(server, command, stop):
    """Runs `server` in the background and answers `command(line)` for each line of input; a
    command answering None ends the loop. Never returns."""
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        answer = command(line)
        if answer is None:
            break
        print(json.dumps(answer), flush=True)
    stop.set()
    sys.stdout.flush()
    # Requests held at a gate, or handlers that hang on purpose, must not keep the process alive.
    os._exit(0)
