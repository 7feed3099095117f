"""Our own small Kemro: the device's HTTP interface as the launcher and the quib engine use it.

Routes (under /v1):
  GET  /v1/models               {"npu": {...}, "loaded": [Model], "downloaded": [Model]}; wants the key
  GET  /v1/info                 {"name", "serial"}; open, so a search can name what it found
  POST /v1/models/<id>/load     loads a downloaded model when the NPU has room (409 when it has not)
  POST /v1/models/<id>/unload   puts a loaded model back on the disk
Switches, from the command line or at run time with POST /_control (JSON with the same names):
  status  every /v1/models answers this status
  hang    /v1/models accepts the connection and never answers (true), or answers only after this many
          seconds (a number)
  open    /v1/models answers without a key
  churn   every this many seconds a model is loaded or unloaded, so a watch has something to report
  endless /v1/models answers 200 with a body that never ends (until the client goes away)
  redirect /v1/models answers 302 with this Location
GET /_control answers the switches and the requests seen (without their Authorization values).
"""

import argparse
import copy
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NPU_TOTAL = 8
MODELS = [
    {"id": "llm-small", "kind": "llm", "capability": "text", "units": 4, "state": "ready", "loaded": True},
    {"id": "whisper-base", "kind": "speech", "capability": "transcribe", "units": 2, "state": "ready", "loaded": False},
    {"id": "vision-lite", "kind": "vision", "capability": "image", "units": 3, "state": "ready", "loaded": False},
]


class Device:
    """The device's state and switches, shared by the handler threads under one lock."""

    def __init__(self, key, status=None, hang=False, open_=False, churn=0.0, endless=False, redirect=None):
        self.lock = threading.Lock()
        self.key = key
        self.models = copy.deepcopy(MODELS)
        self.switches = {"status": status, "hang": hang, "open": open_, "churn": churn, "endless": endless,
                         "redirect": redirect}
        self.seen = []
        self.stopped = threading.Event()
        self.churner = threading.Thread(target=self.churn_loop, daemon=True)
        self.churner.start()

    def used(self):
        return sum(m["units"] for m in self.models if m["loaded"])

    def snapshot(self):
        def model(m):
            return {k: m[k] for k in ("id", "kind", "capability", "units", "state")}
        used = self.used()
        return {
            "npu": {"total": NPU_TOTAL, "used": used, "available": NPU_TOTAL - used},
            "loaded": [model(m) for m in self.models if m["loaded"]],
            "downloaded": [model(m) for m in self.models if not m["loaded"]],
        }

    def find(self, model_id):
        return next((m for m in self.models if m["id"] == model_id), None)

    def load(self, model_id):
        """Gives (status, body)."""
        model = self.find(model_id)
        if model is None:
            return 404, {"error": f"There is no model called {model_id} on this Kemro."}
        if not model["loaded"]:
            if model["units"] > NPU_TOTAL - self.used():
                return 409, {"error": f"{model_id} needs {model['units']} NPU units and only "
                                      f"{NPU_TOTAL - self.used()} are free."}
            model["loaded"] = True
        return 200, self.snapshot()

    def unload(self, model_id):
        model = self.find(model_id)
        if model is None:
            return 404, {"error": f"There is no model called {model_id} on this Kemro."}
        model["loaded"] = False
        return 200, self.snapshot()

    def churn_loop(self):
        """Loads and unloads the vision model in turn while the churn switch is on."""
        last = time.monotonic()
        while not self.stopped.wait(0.05):
            with self.lock:
                every = self.switches.get("churn") or 0
                if every and time.monotonic() - last >= every:
                    last = time.monotonic()
                    model = self.find("vision-lite")
                    if model["loaded"]:
                        model["loaded"] = False
                    elif model["units"] <= NPU_TOTAL - self.used():
                        model["loaded"] = True
                elif not every:
                    last = time.monotonic()


def make_handler(device):
    class Handler(BaseHTTPRequestHandler):
        server_version = "KemroStandin/1"

        def log_message(self, fmt, *args):
            pass  # quiet: the Authorization header must never reach a log, and nothing else needs one

        def send(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def send_endless(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b" " * 65536
            try:
                while not device.stopped.is_set():
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client went away, as it should
            self.close_connection = True

        def authorised(self):
            return self.headers.get("Authorization") == "Bearer " + device.key

        def record(self):
            if self.path.startswith("/_control"):
                return
            with device.lock:
                device.seen.append({"method": self.command, "path": self.path,
                                    "hasKey": "Authorization" in self.headers,
                                    "userAgent": self.headers.get("User-Agent")})

        def do_GET(self):
            self.record()
            path = self.path.split("?")[0]
            if path == "/_control":
                with device.lock:
                    state = copy.deepcopy({"switches": device.switches, "seen": device.seen})
                return self.send(200, state)
            if path == "/v1/info":
                return self.send(200, {"name": "Kemro (stand-in)", "serial": "KMR-STANDIN-0001"})
            if path == "/v1/models":
                with device.lock:
                    switches = dict(device.switches)
                if switches["hang"] is True:
                    device.stopped.wait(3600)
                    return None
                if switches["hang"]:
                    # A slow device: it answers as usual once the pause is over.
                    device.stopped.wait(float(switches["hang"]))
                if switches["redirect"]:
                    self.send_response(302)
                    self.send_header("Location", switches["redirect"])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                if switches["endless"]:
                    return self.send_endless()
                if switches["status"]:
                    return self.send(int(switches["status"]), {"error": "The stand-in was told to answer this."})
                if not switches["open"] and not self.authorised():
                    return self.send(401, {"error": "This Kemro wants its API key."})
                with device.lock:
                    snapshot = device.snapshot()
                return self.send(200, snapshot)
            return self.send(404, {"error": "Not a route of this Kemro."})

        def do_POST(self):
            self.record()
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            path = self.path.split("?")[0]
            if path == "/_control":
                try:
                    change = json.loads(raw or b"{}")
                    if not isinstance(change, dict):
                        raise ValueError
                except ValueError:
                    return self.send(400, {"error": "Send a JSON object of switches."})
                with device.lock:
                    for name in ("status", "hang", "open", "churn", "endless", "redirect"):
                        if name in change:
                            device.switches[name] = change[name]
                    if change.get("reset"):
                        device.models = copy.deepcopy(MODELS)
                        device.seen.clear()
                    state = dict(device.switches)
                return self.send(200, {"switches": state})
            match = re.fullmatch(r"/v1/models/([^/]+)/(load|unload)", path)
            if match is None:
                return self.send(404, {"error": "Not a route of this Kemro."})
            if not device.switches["open"] and not self.authorised():
                return self.send(401, {"error": "This Kemro wants its API key."})
            with device.lock:
                if match.group(2) == "load":
                    status, body = device.load(match.group(1))
                else:
                    status, body = device.unload(match.group(1))
            return self.send(status, body)

    return Handler


def serve(port, key, status=None, hang=False, open_=False, churn=0.0, endless=False, redirect=None):
    """Builds the server (not yet serving); the caller runs serve_forever."""
    device = Device(key, status=status, hang=hang, open_=open_, churn=churn, endless=endless, redirect=redirect)
    server = ThreadingHTTPServer(("127.0.0.1", port), make_handler(device))
    server.daemon_threads = True
    server.device = device
    return server


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="kemro_device", description="A stand-in Kemro on 127.0.0.1 with a few models and an API key.")
    parser.add_argument("--port", type=int, default=47812, help="the port to listen on (default 47812)")
    parser.add_argument("--key", default="kemro-demo-key", help="the API key it accepts")
    parser.add_argument("--status", type=int, help="answer /v1/models with this status instead")
    parser.add_argument("--hang", action="store_true", help="never answer /v1/models")
    parser.add_argument("--open", action="store_true", help="answer /v1/models without a key")
    parser.add_argument("--churn", type=float, default=0.0, help="load or unload a model every this many seconds")
    parser.add_argument("--endless", action="store_true", help="answer /v1/models with 200 and a body that never ends")
    parser.add_argument("--redirect", metavar="URL", help="answer /v1/models with a redirect to this address")
    args = parser.parse_args(argv)
    server = serve(args.port, args.key, status=args.status, hang=args.hang, open_=args.open, churn=args.churn,
                   endless=args.endless, redirect=args.redirect)
    print(f"Kemro stand-in on http://127.0.0.1:{server.server_address[1]}/v1", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.device.stopped.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
