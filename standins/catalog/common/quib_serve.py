"""A tiny local web server for a demo app: its page, one JSON route, and the port it was given.

Every line it prints goes to the app's quib.log (the quib points standard output there).
"""

import argparse
import json
import os
import signal
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def run(name, api):
    """api(path) gives a JSON-able value for /api/... paths, or None for "not found"."""
    parser = argparse.ArgumentParser(description=f"{name}, a demo app of the quib")
    parser.add_argument("--port", type=int, required=True, help="the port to serve on (127.0.0.1 only)")
    args = parser.parse_args()
    if os.environ.get("QUIB_DEMO_CRASH"):
        print(f"{name} could not start: it was told to fail at once.", flush=True)
        sys.exit(3)
    if os.environ.get("QUIB_DEMO_NOREADY"):
        print(f"{name} is taking its time and never listens.", flush=True)
        while True:
            time.sleep(3600)
    if os.environ.get("QUIB_DEMO_LATE"):
        print(f"{name} takes {os.environ['QUIB_DEMO_LATE']} seconds to wake up.", flush=True)
        time.sleep(float(os.environ["QUIB_DEMO_LATE"]))
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    # Read once at start: an update may replace this folder while the app keeps running.
    with open(os.path.join(here, "index.html"), "rb") as f:
        page = f.read()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, fmt, *a):
            print(f"{self.command} {self.path} {a[1] if len(a) > 1 else ''}".rstrip(), flush=True)

        def reply(self, status, body, kind):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path in ("/", "/index.html"):
                return self.reply(200, page, "text/html; charset=utf-8")
            if path.startswith("/api/"):
                value = api(path[len("/api/"):])
                if value is not None:
                    return self.reply(200, json.dumps(value).encode(), "application/json")
            return self.reply(404, b"Not here.\n", "text/plain; charset=utf-8")

    def stop(signum, frame):
        print(f"{name} stops.", flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print(f"{name} listening on http://127.0.0.1:{args.port}/", flush=True)
    server.serve_forever()
