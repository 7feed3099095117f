"""Helpers of the stand-ins' own tests: requests, the stand-in servers and the engine runner."""

import json
import os
import re
import subprocess
import sys
import urllib.error
import urllib.request
from pathlib import Path

STANDINS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(STANDINS))

import make_runtime  # noqa: E402

DEVICE_KEY = "test-device-key-5f3a"


def http(method, url, body=None, headers=None, timeout=10):
    """(status, headers, body bytes) of one request; no proxy, errors as statuses."""
    data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=timeout) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


class Server:
    """One stand-in server on a port it picked itself (it prints the port first)."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, str(STANDINS / script), "--port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"127\.0\.0\.1:(\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"{script} did not start: {line!r}")
        self.port = int(match.group(1))
        self.origin = f"http://127.0.0.1:{self.port}"

    def get(self, path, **kw):
        return http("GET", self.origin + path, **kw)

    def post(self, path, body=None, **kw):
        return http("POST", self.origin + path, body=body, **kw)

    def json(self, method, path, body=None, **kw):
        status, _, data = http(method, self.origin + path, body=body, **kw)
        return status, json.loads(data)

    def control(self, change):
        status, _, data = self.post("/_control", change)
        assert status == 200, data

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class Engine:
    """Runs the stand-in engine the way the launcher does: the runtime's interpreter, -m quib.quib."""

    def __init__(self, runtime, home, site, device):
        self.python = str(runtime / "bin" / "python3.11")
        self.home = home
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QUIB_STANDIN_")}
        self.env.update({"HOME": str(home), "USERPROFILE": str(home), "PYTHONDONTWRITEBYTECODE": "1",
                         "PYTHONNOUSERSITE": "1", "PYTHONUNBUFFERED": "1",
                         "QUIB_STANDIN_SITE": site.origin, "QUIB_STANDIN_DEVICES": device.base})

    def command(self, *args, json_mode=True):
        return [self.python, "-m", "quib.quib", "--no-update-check", *args] + (["--json"] if json_mode else [])

    def run(self, *args, json_mode=True, stdin=None, env=None, timeout=60):
        result = subprocess.run(self.command(*args, json_mode=json_mode), input=stdin, capture_output=True,
                                env={**self.env, **(env or {})}, cwd=str(self.home), timeout=timeout)
        result.text_out = result.stdout.decode("utf-8", "replace")
        result.lines = result.stderr.decode("utf-8", "replace").splitlines()
        return result

    def answer(self, *args, **kw):
        """The JSON answer of a run, which must be exactly one JSON value."""
        result = self.run(*args, **kw)
        return json.loads(result.stdout), result

    def save_device(self, device, key=DEVICE_KEY):
        result = self.run("device", "--base", device.base, "--key-stdin", json_mode=False, stdin=key.encode())
        assert result.returncode == 0, result.stderr
        return result
