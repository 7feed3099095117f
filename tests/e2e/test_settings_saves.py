"""Saving the launcher's settings end to end: a read right after a change sees it, the exit waits for
the saves asked before it, and a launcher.json its user cannot read is never written over, met by a
launcher that really runs as a user other than root (root reads every file whatever its mode)."""

import json
import os
import pathlib
import shutil
import signal
import pwd
import stat
import tempfile

import pytest

from quib_e2e import RUNTIME, alive, copy_program, invoke, wait_for, wait_for_bridge
from test_launcher import LAUNCHER, end_program, installed  # noqa: F401 (fixtures)

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")

USER_SETTINGS = ('{\n  "autostart": false,\n  "quibOnPath": true,\n  "manualBase": "http://10.0.0.7/v1",\n'
                 '  "openInBrowser": true,\n  "seen": {\n    "weather-desk": "1.0.0"\n  },\n'
                 '  "dismissedUpdate": "0.1.6"\n}\n')


def open_launcher(launch, program, home, env=None):
    session = launch(program, (), env={"QUIB_LAUNCHER_HOME": str(home), **(env or {})})
    wait_for_bridge(session)
    return session


def test_a_read_right_after_a_change_sees_it(launch, installed, home):  # noqa: F811
    session = open_launcher(launch, installed, home)
    # Twenty times: the change is asked for and, in the same turn of the page, read back.
    seen = session.execute_async_script("""
        const done = arguments[arguments.length - 1];
        (async () => {
          const read = [];
          for (let i = 0; i < 20; i++) {
            const written = window.__QUIB__.invoke("settings_write", {next: {manualBase: "try-" + i}});
            read.push((await window.__QUIB__.invoke("settings_read", {})).manualBase);
            await written;
          }
          done(read);
        })().catch((error) => done(String(error)));
    """)
    assert seen == [f"try-{i}" for i in range(20)]
    assert json.loads((home / ".kemroapps" / "launcher.json").read_text())["manualBase"] == "try-19"
    end_program(session)


def test_saves_asked_just_before_the_launcher_ends_are_on_disk_after_it(launch, installed, home):  # noqa: F811
    session = open_launcher(launch, installed, home)
    # A burst of switches flipped, and the launcher told to end the moment the last one is seen: the
    # read that sees it comes after every one of them was asked for.
    last = session.execute_async_script("""
        const done = arguments[arguments.length - 1];
        for (let i = 0; i < 30; i++) window.__QUIB__.invoke("settings_write", {next: {manualBase: "flip-" + i}});
        window.__QUIB__.invoke("settings_read", {}).then((settings) => done(settings.manualBase));
    """)
    assert last == "flip-29"
    pid = session.program_pids[0]
    os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not alive(pid), what="the launcher to end")
    assert json.loads((home / ".kemroapps" / "launcher.json").read_text())["manualBase"] == "flip-29"
    assert not (home / ".kemroapps" / "launcher.log").exists()


# Runs the launcher as the user nobody: a session bus of that user's own (a bus answers only its own
# user), the display's key copied where that user can read it, and a home and runtime folder of its
# own. The bus's process id is written to FOLDER/bus.pid.
AS_NOBODY = """#!/bin/sh
set -e
folder={folder}
cp "$XAUTHORITY" "$folder/Xauthority"
chown nobody:nogroup "$folder/Xauthority"
bus=$(setpriv --reuid=nobody --regid=nogroup --clear-groups dbus-daemon --session --fork --print-address=1 --print-pid=1)
echo "$bus" | sed -n 2p > "$folder/bus.pid"
export DBUS_SESSION_BUS_ADDRESS="$(echo "$bus" | sed -n 1p)"
export XAUTHORITY="$folder/Xauthority" HOME="$folder/home" XDG_RUNTIME_DIR="$folder/run"
export {ca}="$folder/ca.pem"
exec setpriv --reuid=nobody --regid=nogroup --clear-groups {program} "$@"
"""


@pytest.fixture
def as_nobody(update_feed):
    """A launcher laid out where the user nobody can reach it, a home of that user's own, and the
    program that starts it as nobody: (that program, the home). Removed, with the bus, at the end."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quib-nobody-", dir="/tmp"))
    bus = folder / "bus.pid"
    try:
        folder.chmod(0o755)
        package = folder / "package"
        package.mkdir()
        (package / "runtime").symlink_to(RUNTIME.resolve(), target_is_directory=True)
        program = copy_program(package)
        home, run = folder / "home", folder / "run"
        home.mkdir()
        run.mkdir(mode=0o700)
        shutil.copy(update_feed.ca, folder / "ca.pem")
        for owned in (home, run, folder / "ca.pem"):
            shutil.chown(owned, "nobody", "nogroup")
        # Named as the program itself: the driver matches the session to the program by its name.
        (folder / "starter").mkdir()
        starter = folder / "starter" / program.name
        starter.write_text(AS_NOBODY.format(folder=folder, program=program, ca="QUIB_TEST_UPDATE_CA"))
        starter.chmod(0o755)
        yield starter, home
    finally:
        if bus.exists():
            try:
                os.kill(int(bus.read_text()), signal.SIGTERM)
            except (ValueError, ProcessLookupError):
                pass
        shutil.rmtree(folder, ignore_errors=True)


def file_state(path):
    info = path.stat()
    return path.read_bytes(), stat.S_IMODE(info.st_mode), info.st_uid


def test_a_launcher_json_its_user_cannot_read_is_never_written_over(launch, as_nobody):
    starter, home = as_nobody
    settings = home / ".kemroapps"
    settings.mkdir()
    (settings / "launcher.json").write_text(USER_SETTINGS)
    for made in (settings, settings / "launcher.json"):
        shutil.chown(made, "nobody", "nogroup")
    (settings / "launcher.json").chmod(0)
    before = file_state(settings / "launcher.json")

    session = open_launcher(launch, starter, home)
    pid = session.program_pids[0]
    owner = [line.split()[1] for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines()
             if line.startswith("Uid:")]
    assert owner == [str(pwd.getpwnam("nobody").pw_uid)], "the launcher must run as a user who may not read the file"
    # The page's boot has read the settings and looked at the card marks by now, or does so while the
    # commands below run: the file stays as it was throughout.
    refused = ("The settings could not be saved: launcher.json could not be read (Permission denied), so it was "
               "left as it is.")
    calls = [("settings_write", {"next": {"autostart": False, "openInBrowser": False}}, refused),
             ("card_seen", {"id": "voice-notes", "version": "0.3.0"}, refused),
             ("catalog_marks", {"rows": [["weather-desk", "1.0.0"], ["voice-notes", "0.3.0"]]}, None),
             ("update_dismiss", {"version": "0.1.7"}, refused)]
    for command, args, error in calls:
        answer = invoke(session, command, args)
        assert answer["ok"] is (error is None), (command, answer)
        if error:
            assert answer["error"] == error, command
        assert file_state(settings / "launcher.json") == before, command
    assert invoke(session, "settings_read")["value"] == {
        "autostart": False, "quibOnPath": False, "manualBase": None, "openInBrowser": False, "seen": None,
        "dismissedUpdate": None}

    os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not alive(pid), what="the launcher to end")
    assert file_state(settings / "launcher.json") == before
    assert sorted(p.name for p in settings.iterdir() if p.name.startswith(".launcher.json")) == []
