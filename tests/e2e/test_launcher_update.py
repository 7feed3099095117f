"""The launcher's own update end to end: the feed over https from the stand-in site with a CA made
for the run, the banner, "Update and restart" with its progress bar, the restart into the new
version's folder of the install layout, and refusals that leave the running launcher and the install
as they were. Also the release script, whose packer makes the archives the site serves."""

import base64
import io
import json
import os
import pathlib
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tarfile
import urllib.request

import pytest

from quib_e2e import (BUILD_DIR, LAUNCHER, REPO, RUNTIME, alive, bus_owner_pid, copy_program, end_session, invoke,
                      wait_for, wait_for_bridge)

sys.path.insert(0, str(REPO / "scripts"))
sys.path.insert(0, str(REPO / "standins" / "tests"))
import release  # noqa: E402
from runtime_bytecode import problems as bytecode_problems  # noqa: E402

KEY = BUILD_DIR / "keys" / "test-update.key"
PUBLIC_KEY = BUILD_DIR / "keys" / "test-update.pub"
PROGRAM = LAUNCHER.name

pytestmark = pytest.mark.skipif(not LAUNCHER.exists() or not KEY.exists(),
                                reason=f"{LAUNCHER} is not built with a test update key")


class UpdateSite:
    """The stand-in quib site over https, serving a release of the build's own program folder as
    version 0.1.6, signed with the build's test key."""

    def __init__(self, folder, program=None, payload=None):
        self.tls = folder / "tls"
        release = ["--update-program", str(program)] if program else ["--update-payload", str(payload)]
        self.proc = subprocess.Popen(
            ["/usr/bin/python3.11", str(REPO / "standins" / "quib_site.py"), "--port", "0", "--https", str(self.tls),
             "--update-key", str(KEY), *release],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"(https://127\.0\.0\.1:\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"the stand-in site did not start: {line!r}")
        self.origin = match.group(1)
        self.ca = self.tls / "ca.pem"
        self.context = ssl.create_default_context(cafile=str(self.ca))

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.context, timeout=30) as answer:
            return json.loads(answer.read())

    def control(self, change):
        self.request("POST", "/_control", change)

    def requests(self):
        return [r["path"] for r in self.request("GET", "/_control/requests")["requests"]]

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


@pytest.fixture(scope="module")
def new_program(tmp_path_factory):
    """The program folder of this build, made as the release script makes it."""
    folder = tmp_path_factory.mktemp("release") / "program"
    release.program_folder(str(BUILD_DIR), str(folder))
    return folder


@pytest.fixture(scope="module")
def update_site(tmp_path_factory, new_program):
    site = UpdateSite(tmp_path_factory.mktemp("site"), new_program)
    yield site
    site.stop()


@pytest.fixture
def layout(tmp_path):
    """The install layout with version 0.1.5 in use: DATA/kemroapp-quib/0.1.5 and current."""
    data = tmp_path / "data"
    root = data / "kemroapp-quib"
    version = root / "0.1.5"
    version.mkdir(parents=True)
    copy_program(version)
    (version / "runtime").symlink_to(RUNTIME.resolve(), target_is_directory=True)
    shutil.copytree(BUILD_DIR / "icons", version / "icons")
    (root / "current").symlink_to("0.1.5")
    return root


def tree(root):
    """Every path under `root` with its kind, without going into the version folders' insides."""
    return sorted((str(p.relative_to(root)), p.is_symlink(), os.readlink(p) if p.is_symlink() else None)
                  for p in root.iterdir())


def programs_running(program):
    """The ids of the processes that run `program`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(program):
                    found.append(int(entry.name))
            except OSError:
                pass
    return [pid for pid in found if alive(pid)]


@pytest.fixture
def restarted():
    """The processes a test found its launcher restarted as; each is ended by its id at the end."""
    pids = []
    yield pids
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGTERM)
            try:
                wait_for(lambda: not alive(pid), timeout=10, what="the restarted launcher to end")
            except AssertionError:
                os.kill(pid, signal.SIGKILL)
                wait_for(lambda: not alive(pid), what="the restarted launcher to end")


@pytest.fixture
def open_launcher(launch, layout, update_site, private_bus, tmp_path):
    update_site.control({"reset": True})

    def start():
        home = tmp_path / "home"
        home.mkdir(exist_ok=True)
        session = launch(layout / "current" / PROGRAM, env={
            "QUIB_LAUNCHER_HOME": str(home),
            "XDG_DATA_HOME": str(layout.parent),
            "QUIB_LAUNCHER_UPDATE_FEED": update_site.origin + "/launcher/latest.json",
            "QUIB_TEST_UPDATE_CA": str(update_site.ca),
            "DBUS_SESSION_BUS_ADDRESS": private_bus,
        })
        session.set_window_size(1280, 800)
        wait_for_bridge(session)
        return session, home

    return start


def banner_shown(session):
    return session.execute_script(
        "const b = document.getElementById('update-banner'); return !b.hidden && b.getClientRects().length > 0;")


def text_of(session, element_id):
    return session.execute_script("return document.getElementById(arguments[0]).textContent;", element_id)


def press(session, element_id):
    session.execute_script("document.getElementById(arguments[0]).click();", element_id)


def test_the_banner_offers_the_update_and_the_launcher_comes_back_as_the_new_version(
        open_launcher, layout, update_site, private_bus, restarted):
    # Slow enough that the bar is seen moving.
    update_site.control({"routes": {"/launcher/*.tar.gz": {"chunkDelay": 0.05, "chunkSize": 262144}}})
    session, home = open_launcher()
    wait_for(lambda: banner_shown(session), timeout=30, what="the update banner")
    assert text_of(session, "update-line") == "Kemro App Quib 0.1.6 is ready."
    assert text_of(session, "update-notes") == "Kemro App Quib 0.1.6: small mends."
    assert not (home / ".kemroapps" / "launcher.log").exists()
    old_pids = list(session.program_pids)

    press(session, "update-go")
    assert text_of(session, "update-go") == "Downloading"
    assert session.execute_script("return document.getElementById('update-go').disabled "
                                  "&& document.getElementById('update-later').disabled")
    seen = set()

    def moving():
        try:
            value = session.execute_script(
                "const bar = document.getElementById('update-bar');"
                "return bar.hidden ? null : Number(bar.getAttribute('aria-valuenow'));")
        except Exception:
            return True   # the page has gone: the launcher is restarting
        if value is not None:
            seen.add(value)
        return any(0 < v < 100 for v in seen)

    wait_for(moving, timeout=60, what="the download's progress on the bar")
    assert any(0 < v < 100 for v in seen), seen

    new_program = (layout / "0.1.6" / PROGRAM).resolve()
    wait_for(lambda: programs_running(new_program), timeout=120, what="the launcher to start again as 0.1.6")
    restarted.extend(programs_running(new_program))
    wait_for(lambda: not any(alive(pid) for pid in old_pids), timeout=30, what="the old launcher to end")
    assert os.readlink(layout / "current") == "0.1.6"
    assert (layout / "0.1.5" / PROGRAM).exists()
    assert not [p for p in layout.iterdir() if p.name.startswith(".")]
    # Unpacked by the launcher, with times of its own, the new runtime's bytecode still holds.
    assert bytecode_problems(str(layout / "0.1.6" / "runtime")) == []
    # The new launcher holds the single-instance name the old one gave up.
    wait_for(lambda: bus_owner_pid(private_bus) in restarted, timeout=60, what="the new launcher on the bus")
    (pid,) = restarted
    arguments = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    assert arguments[0] == str(new_program).encode() and b"--automation" not in arguments
    # It runs the windowed part that came with it, from its own version folder.
    maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
    assert str((layout / "0.1.6" / release.WINDOWED).resolve()) in maps
    assert str((layout / "0.1.5" / release.WINDOWED).resolve()) not in maps
    end_session(session)


def test_a_tampered_archive_leaves_the_old_version_running_with_its_sentence(open_launcher, layout, update_site):
    update_site.control({"feed": {"signature": "tampered"}})
    session, home = open_launcher()
    wait_for(lambda: banner_shown(session), timeout=30, what="the update banner")
    before = tree(layout)
    press(session, "update-go")
    words = "The update could not be installed: the signature does not match the update"
    wait_for(lambda: text_of(session, "toast") == words, timeout=60,
             what=f"the refusal (the toast says {text_of(session, 'toast')!r})")
    assert text_of(session, "update-go") == "Update and restart"
    assert session.execute_script("return !document.getElementById('update-go').disabled "
                                  "&& !document.getElementById('update-later').disabled "
                                  "&& document.getElementById('update-bar').hidden")
    assert banner_shown(session)
    assert tree(layout) == before
    assert all(alive(pid) for pid in session.program_pids)
    end_session(session)


def test_a_new_version_that_cannot_start_is_taken_back_and_the_old_one_carries_on(
        launch, layout, private_bus, tmp_path):
    # The release's program ends as soon as it starts.
    payload = tmp_path / "ends-at-once"
    payload.write_text("#!/bin/sh\nexit 3\n")
    payload.chmod(0o755)
    site = UpdateSite(tmp_path / "site", payload=payload)
    try:
        home = tmp_path / "home"
        home.mkdir()
        session = launch(layout / "current" / PROGRAM, env={
            "QUIB_LAUNCHER_HOME": str(home),
            "XDG_DATA_HOME": str(layout.parent),
            "QUIB_LAUNCHER_UPDATE_FEED": site.origin + "/launcher/latest.json",
            "QUIB_TEST_UPDATE_CA": str(site.ca),
            "DBUS_SESSION_BUS_ADDRESS": private_bus,
        })
        wait_for_bridge(session)
        wait_for(lambda: banner_shown(session), timeout=30, what="the update banner")
        before = tree(layout)
        press(session, "update-go")
        words = ("The update could not be installed: version 0.1.6 ended as soon as it started (exit status 3), "
                 "so 0.1.5 stays in use")
        wait_for(lambda: text_of(session, "toast") == words, timeout=90,
                 what=f"the refusal (the toast says {text_of(session, 'toast')!r})")
        assert tree(layout) == before
        assert os.readlink(layout / "current") == "0.1.5"
        assert all(alive(pid) for pid in session.program_pids)
        assert invoke(session, "update_pending")["ok"]   # the launcher still answers
        assert not programs_running((layout / "0.1.6" / PROGRAM))
        end_session(session)
    finally:
        site.stop()


def test_looking_dismissing_and_one_install_at_a_time(open_launcher, layout, update_site):
    session, home = open_launcher()
    wait_for(lambda: banner_shown(session), timeout=30, what="the update banner")
    record = {"version": "0.1.6", "notes": "Kemro App Quib 0.1.6: small mends.", "date": "2026-12-01 9:30:00.0 +00:00:00"}

    press(session, "update-later")
    assert not banner_shown(session)
    settings = home / ".kemroapps" / "launcher.json"
    wait_for(lambda: settings.exists() and json.loads(settings.read_text())["dismissedUpdate"] == "0.1.6",
             what="the dismissal in launcher.json")
    assert invoke(session, "update_pending") == {"ok": True, "value": None}

    # Looking on purpose finds the dismissed version: the dismissal goes and the banner comes back.
    assert invoke(session, "update_look") == {"ok": True, "value": record}
    assert json.loads(settings.read_text())["dismissedUpdate"] is None
    wait_for(lambda: banner_shown(session), what="the banner after update:ready")
    assert invoke(session, "update_pending") == {"ok": True, "value": record}

    update_site.control({"feed": {"version": "0.1.5"}})
    assert invoke(session, "update_look") == {"ok": True, "value": None}
    assert invoke(session, "update_pending") == {"ok": True, "value": None}
    assert invoke(session, "update_install") == {"ok": False, "error": "This is already the newest launcher."}

    # Two installs asked at once run one after the other: the second asks the feed only after the
    # first has fetched (and refused) its archive.
    update_site.control({"reset": True})
    update_site.control({"feed": {"signature": "otherkey"},
                         "routes": {"/launcher/*.tar.gz": {"chunkDelay": 0.02, "chunkSize": 1048576}}})
    session.execute_script("""
        window.__installs = [];
        for (let i = 0; i < 2; i++)
          window.__QUIB__.invoke('update_install', {}).then(
            (v) => window.__installs.push(['ok', v]), (e) => window.__installs.push(['failed', e]));""")
    wait_for(lambda: len(session.execute_script("return window.__installs;")) == 2, timeout=120,
             what="both installs to answer")
    refusal = "The update could not be installed: the update was signed with another key"
    assert session.execute_script("return window.__installs;") == [["failed", refusal], ["failed", refusal]]
    asked = [p for p in update_site.requests() if p.startswith("/launcher/") and not p.endswith(".sig")]
    assert [("feed" if p.endswith("latest.json") else "archive") for p in asked] == ["feed", "archive", "feed", "archive"]
    assert tree(layout) == [("0.1.5", False, None), ("current", True, "0.1.5")]
    end_session(session)


def test_the_release_runtime_runs_its_engine_from_bytecode_in_the_folder_and_out_of_the_archive(
        new_program, tmp_path):
    assert bytecode_problems(str(new_program / "runtime")) == []
    with tarfile.open(fileobj=io.BytesIO(release.pack(str(new_program), level=1))) as archive:
        archive.extractall(tmp_path)   # every file with the archive's one fixed time
    assert bytecode_problems(str(tmp_path / release.TOP / "runtime")) == []


def test_the_release_script_packs_signs_and_describes_a_release(tmp_path):
    out = tmp_path / "feed"
    done = subprocess.run([str(REPO / "scripts" / "release.sh"), "--build", str(BUILD_DIR), "--key", str(KEY),
                           "--base-url", "https://quib.example/launcher", "--notes", "Mends.", "--out", str(out)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    name = "kemroapp-quib-launcher-0.1.5-linux-x86_64.tar.gz"
    assert sorted(p.name for p in out.iterdir()) == sorted([name, name + ".minisig", "latest.json"])
    feed = json.loads((out / "latest.json").read_text())
    assert (feed["version"], feed["notes"]) == ("0.1.5", "Mends.")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", feed["pub_date"])
    entry = feed["platforms"]["linux-x86_64"]
    assert entry["url"] == "https://quib.example/launcher/" + name
    signature = base64.b64decode(entry["signature"]).decode()
    assert signature == (out / (name + ".minisig")).read_text()
    assert signature.split("\n")[2].endswith("\tversion:0.1.5")
    verified = subprocess.run(["minisign", "-V", "-q", "-p", str(PUBLIC_KEY), "-m", str(out / name)],
                              capture_output=True, text=True)
    assert verified.returncode == 0, verified.stderr
    with tarfile.open(out / name) as archive:
        members = {m.name: m for m in archive.getmembers()}
    assert members["kemroapp-quib-launcher/kemroapp-quib-launcher"].mode & 0o111
    assert members["kemroapp-quib-launcher/" + release.WINDOWED].isfile()
    assert members["kemroapp-quib-launcher/runtime/bin/python3.11"].isfile()
    assert "kemroapp-quib-launcher/icons/tray/44x44.png" in members
    for member in members.values():
        assert member.name == "kemroapp-quib-launcher" or member.name.startswith("kemroapp-quib-launcher/")
        assert member.isfile() or member.isdir() or member.issym()
        if member.issym():
            assert not member.linkname.startswith("/") and ".." not in member.linkname.split("/"), member.name

    # An http address for the download, or a key the build does not carry, makes no release.
    refused = subprocess.run([sys.executable, str(REPO / "scripts" / "release.py"), "--build", str(BUILD_DIR),
                              "--key", str(KEY), "--base-url", "http://quib.example/launcher", "--out", str(tmp_path / "x")],
                             capture_output=True, text=True)
    assert refused.returncode != 0 and "https" in refused.stderr
    other = tmp_path / "other"
    subprocess.run(["minisign", "-G", "-W", "-p", str(other) + ".pub", "-s", str(other) + ".key"], check=True,
                   capture_output=True)
    wrong = subprocess.run([sys.executable, str(REPO / "scripts" / "release.py"), "--build", str(BUILD_DIR),
                            "--key", str(other) + ".key", "--base-url", "https://quib.example/launcher",
                            "--out", str(tmp_path / "y")], capture_output=True, text=True, timeout=600)
    assert wrong.returncode != 0 and "does not verify" in wrong.stderr
    assert not (tmp_path / "y" / "latest.json").exists()
