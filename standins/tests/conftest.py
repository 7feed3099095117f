"""Fixtures for the stand-ins' own tests: each test gets its own home folder and its own device and
site on free ports, and every process a test starts is ended when it finishes."""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from standin_helpers import DEVICE_KEY, STANDINS, Engine, Server, make_runtime  # noqa: E402


@pytest.fixture(scope="session")
def update_keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "test.pub"), "-s", str(folder / "test.key")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder


@pytest.fixture(scope="session")
def runtime(tmp_path_factory):
    out = tmp_path_factory.mktemp("build") / "runtime"
    make_runtime.make(str(out), str(STANDINS / "quib"), "/usr/bin/python3.11")
    return out


@pytest.fixture
def device():
    server = Server("kemro_device.py", "--key", DEVICE_KEY)
    server.base = server.origin + "/v1"
    yield server
    server.stop()


@pytest.fixture
def site(update_keys):
    server = Server("quib_site.py", "--update-key", str(update_keys / "test.key"))
    yield server
    server.stop()


@pytest.fixture
def home(tmp_path):
    folder = tmp_path / "home"
    folder.mkdir()
    yield folder
    # No app outlives its test: end every app the engine left running in this home.
    for run in (folder / "kemroapps").glob("*/quib-run.json"):
        try:
            pid = json.loads(run.read_text())["pid"]
            os.killpg(pid, signal.SIGKILL)
        except (OSError, ValueError, KeyError):
            pass


@pytest.fixture
def quib(runtime, home, site, device):
    return Engine(runtime, home, site, device)
