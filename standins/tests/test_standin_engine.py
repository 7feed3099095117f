"""The stand-in engine against the launcher's side of the protocol: every verb's answer shape, the
progress lines, the apps it starts, the device save and the watch."""

import json
import os
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import time

import pytest

from runtime_bytecode import problems as bytecode_problems
from standin_helpers import DEVICE_KEY, STANDINS, http

PROGRESS = ["Looking up ", "Downloading ", "The download matches the checksum", "Unpacking ", "Ready."]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def install(quib, app_id):
    answer, result = quib.answer("install", app_id, "--yes")
    assert result.returncode == 0, result.stderr
    return answer, result


def start(quib, app_id, *extra, **kw):
    return quib.answer("start", app_id, *extra, "--python", sys.executable, **kw)


@pytest.mark.parametrize("program", [["-m", "quib.quib"], [str(STANDINS / "kemro_device.py")],
                                     [str(STANDINS / "quib_site.py")]])
def test_every_program_has_help(runtime, program):
    result = subprocess.run([str(runtime / "bin" / "python3.11"), *program, "--help"], capture_output=True,
                            text=True, cwd=str(runtime))
    assert result.returncode == 0
    assert result.stdout.startswith("usage:")


def test_runtime_folder_is_a_venv_of_debian_python_with_the_engine(runtime):
    stamp = json.loads((runtime / "runtime.json").read_text())
    assert set(stamp) == {"target", "python", "quib", "quibFrom", "files", "bytes"}
    assert stamp["python"].startswith("3.11.")
    assert stamp["files"] > 5 and stamp["bytes"] > 1000
    assert os.path.realpath(runtime / "bin" / "python3.11") == os.path.realpath("/usr/bin/python3.11")
    where = subprocess.run([str(runtime / "bin" / "python3.11"), "-c", "import quib, sys; print(quib.__file__)"],
                           capture_output=True, text=True, cwd="/", check=True).stdout
    assert where.startswith(str(runtime / "lib" / "python3.11" / "site-packages" / "quib"))


def engine_sources(runtime):
    return sorted((runtime / "lib" / "python3.11" / "site-packages" / "quib").rglob("*.py"))


def new_times(runtime):
    for source in engine_sources(runtime):
        os.utime(source, (0, 0))   # as a release archive carries them; an unpacker gives its own


def edit_source(runtime):
    with open(engine_sources(runtime)[-1], "a", encoding="utf-8") as f:
        f.write("# changed after the build\n")


def remove_bytecode(runtime):
    for cache in runtime.rglob("__pycache__"):
        shutil.rmtree(cache)


@pytest.mark.parametrize("change, valid", [(None, True), (new_times, True), (edit_source, False),
                                           (remove_bytecode, False)])
def test_the_engine_runs_from_the_bytecode_its_runtime_carries_wherever_it_is_copied(runtime, tmp_path, change,
                                                                                     valid):
    if change:
        runtime = shutil.copytree(runtime, tmp_path / "copy", symlinks=True)
        change(runtime)
    found = bytecode_problems(str(runtime))
    assert (found == []) == valid, found
    if not valid:
        assert any("the engine run compiled" in line for line in found), found


def test_list_shows_the_catalogue_and_what_is_planted(quib):
    answer, _ = quib.answer("list")
    rows = {row["id"]: row for row in answer["catalog"]}
    assert set(rows["weather-desk"]) >= {"id", "name", "pitch", "version", "release", "installed"}
    assert rows["weather-desk"]["installed"] is None and rows["weather-desk"]["release"] == "ready"
    assert rows["garden-log"]["release"] == "pending"
    assert answer["installed"] == []

    install(quib, "weather-desk")
    answer, _ = quib.answer("list")
    assert {r["id"]: r["installed"] for r in answer["catalog"]}["weather-desk"] == "1.0.0"
    (row,) = answer["installed"]
    assert row == {**row, "id": "weather-desk", "name": "Weather Desk", "version": "1.0.0",
                   "updateAvailable": None, "usualPort": None}


def test_install_prints_every_phase_in_order_and_plants_the_app(quib, home):
    answer, result = install(quib, "weather-desk")
    assert answer["version"] == "1.0.0"
    phases = [next(i for i, p in enumerate(PROGRESS) if line.startswith(p)) for line in result.lines
              if any(line.startswith(p) for p in PROGRESS)]
    assert phases == [0, 1, 2, 3, 4]
    download = next(line for line in result.lines if line.startswith("Downloading "))
    number, unit = download.split()[1:3]
    float(number)
    assert unit.rstrip(",.") in ("KB", "MB", "GB", "byte", "bytes")
    planted = home / "kemroapps" / "weather-desk"
    assert (planted / "app.py").is_file() and (planted / "quib_serve.py").is_file()
    assert (planted / "VERSION").read_text().strip() == "1.0.0"


@pytest.mark.parametrize("app_id, expected", [("ghost", "ghost is not in the catalog."),
                                               ("Bad_Id", "Bad_Id is not an app id."),
                                               ("garden-log", "Garden Log is not released yet")])
def test_install_refuses_what_cannot_be_planted(quib, app_id, expected):
    answer, result = quib.answer("install", app_id, "--yes")
    assert result.returncode != 0
    assert answer["error"]["message"].startswith(expected)


def test_a_damaged_download_is_refused_before_unpacking(quib, site, home):
    answer, _ = quib.answer("install", "weather-desk", "--yes", env={"QUIB_STANDIN_FAULT": "install=damaged"})
    assert "checksum mismatch" in answer["error"]["message"]
    site.control({"routes": {"/archives/*": {"body": "short"}}})
    answer, _ = quib.answer("install", "weather-desk", "--yes")
    assert "size does not match" in answer["error"]["message"]
    assert not (home / "kemroapps" / "weather-desk").exists()


def test_a_failure_of_the_file_system_is_a_refusal_not_a_traceback(quib, home):
    (home / "kemroapps").write_text("a file where the apps folder should be")
    answer, result = quib.answer("install", "weather-desk", "--yes")
    assert answer["error"]["message"].startswith("The quib could not install: ")
    assert "kemroapps" in answer["error"]["message"] and "Traceback" not in result.stderr.decode()


def test_update_brings_the_newer_version_and_check_reports_it(quib, site):
    install(quib, "weather-desk")
    site.control({"versions": {"weather-desk": "1.1.0"}})
    check, _ = quib.answer("check")
    (row,) = check["updates"]
    assert (row["name"], row["installed"], row["available"]) == ("Weather Desk", "1.0.0", "1.1.0")
    assert isinstance(row["notes"], str) and check["unreachable"] == []
    listed, _ = quib.answer("list")
    assert listed["installed"][0]["updateAvailable"] == "1.1.0"

    answer, result = quib.answer("update", "weather-desk", "--yes")
    assert (answer["updated"], answer["version"]) == (True, "1.1.0")
    assert any(line.startswith("Ready.") for line in result.lines)
    answer, _ = quib.answer("update", "weather-desk", "--yes")
    assert (answer["updated"], answer["version"]) == (False, "1.1.0")


def test_check_names_planted_apps_the_catalogue_does_not_answer_for(quib, site):
    install(quib, "weather-desk")
    site.control({"routes": {"/catalog.json": {"status": 503}}})
    answer, _ = quib.answer("check")
    assert answer == {"updates": [], "unreachable": ["weather-desk"]}


def test_start_runs_a_real_web_server_that_status_reports_and_stop_ends(quib, home):
    install(quib, "weather-desk")
    port = free_port()
    answer, _ = start(quib, "weather-desk", "--port", str(port))
    assert answer == {**answer, "started": True, "already": False, "port": port, "missing": [], "loaded": []}
    status, _, body = http("GET", f"http://127.0.0.1:{port}/api/weather")
    assert status == 200 and json.loads(body)["town"] == "Linz"

    again, _ = start(quib, "weather-desk")
    assert (again["already"], again["port"]) == (True, port)

    (row,), = quib.answer("status")[0].values()
    assert row == {**row, "id": "weather-desk", "url": f"http://127.0.0.1:{port}/", "port": port, "health": "ok",
                   "restartToUpdate": False, "installed": "1.0.0", "usualPort": port,
                   "models": {"unmet": [], "lost": {}}}
    assert isinstance(row["uptime"], int)
    pid = row["pid"]
    # The app leads a session of its own, out of the engine's process group: ending a stopped engine
    # run with its group must not end the app.
    assert os.getsid(pid) == pid and os.getpgid(pid) == pid
    assert "listening on" in (home / "kemroapps" / "weather-desk" / "quib.log").read_text()

    stopped, _ = quib.answer("stop", "weather-desk")
    assert stopped["stopped"] is True
    assert not alive(pid)
    assert quib.answer("status")[0] == {"running": []}
    listed, _ = quib.answer("list")
    assert listed["installed"][0]["usualPort"] == port


def test_start_takes_the_manifest_port_then_the_port_it_last_took(quib, site):
    usual, other = free_port(), free_port()
    site.control({"ports": {"weather-desk": usual}})
    install(quib, "weather-desk")
    assert start(quib, "weather-desk")[0]["port"] == usual
    quib.answer("stop", "weather-desk")
    assert start(quib, "weather-desk", "--port", str(other))[0]["port"] == other
    quib.answer("stop", "weather-desk")
    assert start(quib, "weather-desk")[0]["port"] == other


def test_a_taken_port_is_refused_with_the_port_and_the_way_out(quib):
    install(quib, "weather-desk")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        answer, _ = start(quib, "weather-desk", "--port", str(port))
    message = answer["error"]["message"]
    assert f"Port {port} " in message and "already in use" in message and "--port" in message


@pytest.mark.parametrize("fault, words", [("start=crash", ["exited", "quib.log"]),
                                           ("start=noready", ["timed out waiting for readiness", "quib.log"])])
def test_an_app_that_does_not_come_up_is_refused_naming_its_log(quib, home, fault, words):
    install(quib, "weather-desk")
    answer, _ = start(quib, "weather-desk", "--port", str(free_port()),
                      env={"QUIB_STANDIN_FAULT": fault, "QUIB_STANDIN_READY_SECONDS": "1"})
    for word in words:
        assert word in answer["error"]["message"]
    assert not (home / "kemroapps" / "weather-desk" / "quib-run.json").exists()
    assert quib.answer("status")[0] == {"running": []}


def test_a_late_app_has_no_address_until_it_answers(quib):
    install(quib, "weather-desk")
    port = free_port()
    answer, _ = start(quib, "weather-desk", "--port", str(port),
                      env={"QUIB_STANDIN_FAULT": "start=late", "QUIB_STANDIN_DELAY": "1"})
    assert (answer["started"], answer["port"], answer["url"]) == (True, port, None)
    (row,), = quib.answer("status")[0].values()
    assert row["health"] == "unavailable" and "url" not in row
    deadline = time.monotonic() + 30
    while row["health"] == "unavailable" and time.monotonic() < deadline:
        time.sleep(0.2)
        (row,), = quib.answer("status")[0].values()
    assert (row["health"], row["url"]) == ("ok", f"http://127.0.0.1:{port}/")


def test_a_library_has_nothing_to_start(quib):
    install(quib, "quib-charts")
    answer, _ = start(quib, "quib-charts")
    assert "nothing to start" in answer["error"]["message"]


def test_model_needs_decide_whether_an_app_starts(quib, device):
    for app_id in ("voice-notes", "photo-sorter"):
        install(quib, app_id)
    answer, _ = start(quib, "voice-notes", "--port", str(free_port()))
    assert (answer["started"], answer["missing"]) == (False, [{"kind": "speech"}])  # no device on file

    quib.save_device(device)
    answer, _ = start(quib, "voice-notes", "--port", str(free_port()))
    assert (answer["started"], answer["missing"]) == (False, [{"kind": "speech"}])  # on disk, not loaded
    answer, _ = start(quib, "photo-sorter", "--load", "--port", str(free_port()))
    assert (answer["started"], answer["missing"]) == (False, [{"kind": "depth"}])  # the device has none

    answer, _ = start(quib, "voice-notes", "--load", "--port", str(free_port()))
    assert (answer["started"], answer["loaded"], answer["missing"]) == (True, ["whisper-base"], [])
    models, _ = quib.answer("models")
    assert "whisper-base" in [m["id"] for m in models["loaded"]]

    device.post("/v1/models/whisper-base/unload", headers={"Authorization": "Bearer " + DEVICE_KEY})
    (row,), = quib.answer("status")[0].values()
    assert row["models"] == {"unmet": ["speech"], "lost": {"speech": "whisper-base"}}


def test_a_running_app_updated_on_disk_asks_for_a_restart(quib, site):
    install(quib, "weather-desk")
    start(quib, "weather-desk", "--port", str(free_port()))
    site.control({"versions": {"weather-desk": "1.1.0"}})
    quib.answer("update", "weather-desk", "--yes")
    (row,), = quib.answer("status")[0].values()
    assert (row["restartToUpdate"], row["installed"], row["version"], row["health"]) == (True, "1.1.0", "1.0.0", "ok")


def test_remove_answers_in_words_and_keeps_data_unless_purged(quib, home):
    for purge in (False, True):
        install(quib, "voice-notes")
        data = home / ".kemroapps" / "appdata" / "voice-notes"
        data.mkdir(parents=True, exist_ok=True)
        result = quib.run("remove", "voice-notes", *(["--purge"] if purge else []), json_mode=False)
        assert result.returncode == 0
        assert result.text_out.startswith("Removed Voice Notes")
        assert not (home / "kemroapps" / "voice-notes").exists()
        assert data.exists() != purge
    result = quib.run("remove", "voice-notes", json_mode=False)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.lines[-1] == "voice-notes is not planted, so there is nothing to remove."


def test_models_answers_the_snapshot_and_loads_on_request(quib, device):
    answer, _ = quib.answer("models")
    assert "no device is configured" in answer["error"]["message"].lower()
    quib.save_device(device)
    answer, _ = quib.answer("models")
    assert answer["npu"] == {"total": 8, "used": 4, "available": 4}
    for model in answer["loaded"] + answer["downloaded"]:
        assert set(model) == {"id", "kind", "capability", "units", "state"}
    answer, _ = quib.answer("models", "--load", "vision-lite")
    assert [m["id"] for m in answer["loaded"]] == ["llm-small", "vision-lite"]
    assert answer["npu"]["available"] == 1
    answer, _ = quib.answer("models", "--load", "whisper-base")
    assert "only 1 are free" in answer["error"]["message"]
    answer, _ = quib.answer("models", "--load", "../info")
    assert answer["error"]["message"] == "The Kemro has no model called ../info."


def test_the_watch_prints_one_change_a_line_until_killed(quib, device):
    quib.save_device(device)
    device.control({"churn": 0.2})
    watch = subprocess.Popen(quib.command("models", "--watch", "--interval", "0.1"), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=quib.env, cwd=str(quib.home), text=True)
    try:
        events = []
        while {"loaded", "unloaded"} - {e["event"] for e in events}:
            line = json.loads(watch.stdout.readline())
            events.append(line)
        for line in events:
            assert line == {**line, "command": "models", "id": "vision-lite", "kind": "vision", "units": 3}
            assert set(line["npu"]) == {"total", "used", "available"}
        assert watch.poll() is None
    finally:
        watch.kill()
        watch.wait()
        watch.stdout.close()


def test_the_watch_reports_trouble_as_an_error_line_and_goes_on(quib, device):
    watch = subprocess.Popen(quib.command("models", "--watch", "--interval", "0.1"), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=quib.env, cwd=str(quib.home), text=True)
    try:
        line = json.loads(watch.stdout.readline())
        assert "no device is configured" in line["error"]["message"].lower()
        quib.save_device(device)
        device.control({"churn": 0.2})
        assert json.loads(watch.stdout.readline())["id"] == "vision-lite"  # it looked again and found one
    finally:
        watch.kill()
        watch.wait()
        watch.stdout.close()


@pytest.mark.parametrize("mode", ["exit", "errors"])
def test_watch_faults(quib, device, mode):
    quib.save_device(device)
    env = {**quib.env, "QUIB_STANDIN_FAULT": f"watch={mode}"}
    watch = subprocess.Popen(quib.command("models", "--watch", "--interval", "0.1"), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=env, cwd=str(quib.home), text=True)
    try:
        if mode == "exit":
            assert watch.stdout.read() == ""
            assert watch.wait(timeout=30) == 0
        else:
            assert "message" in json.loads(watch.stdout.readline())["error"]
            assert watch.stdout.readline() == "not a JSON line\n"
    finally:
        watch.kill()
        watch.wait()
        watch.stdout.close()


def test_device_find_names_the_kemros_it_reaches(quib, device):
    answer, _ = quib.answer("device", "--find")
    assert (answer["blocked"], answer["unsupported"], isinstance(answer["python"], str)) == (False, False, True)
    (found,) = answer["found"]
    assert found == {"name": "Kemro (stand-in)", "via": "network", "address": f"127.0.0.1:{device.port}",
                     "serial": "KMR-STANDIN-0001", "base": device.base}
    answer, _ = quib.answer("device", "--find", env={"QUIB_STANDIN_FAULT": "find=blocked"})
    assert (answer["blocked"], answer["found"]) == (True, [])


def test_an_old_engine_does_not_know_find(quib):
    result = quib.run("device", "--find", env={"QUIB_STANDIN_FAULT": "find=old"})
    assert (result.returncode, result.stdout) == (2, b"")
    last = [line for line in result.lines if line.strip()][-1]
    assert "unrecognized argument" in last and "--find" in last


def test_device_save_keeps_the_key_private(quib, device, home):
    result = quib.save_device(device, key=DEVICE_KEY + "\n")
    assert result.stdout.decode().strip() == f"Saved the Kemro at {device.base}."
    assert DEVICE_KEY not in (result.stdout + result.stderr).decode()
    record = home / ".kemroapps" / "device.json"
    assert json.loads(record.read_text())["base"] == device.base
    assert json.loads(record.read_text())["key"] == DEVICE_KEY
    assert stat.S_IMODE(record.stat().st_mode) == 0o600


@pytest.mark.parametrize("base, key, words", [
    ("device", "wrong-key-0000", "did not accept that key"),
    ("device", "", "The key is empty"),
    ("http://127.0.0.1:1/v1", DEVICE_KEY, "Nothing answered at"),
    ("ftp://127.0.0.1/v1", DEVICE_KEY, "is not an http or https address"),
])
def test_device_save_failures_say_why_on_the_last_line(quib, device, home, base, key, words):
    base = device.base if base == "device" else base
    result = quib.run("device", "--base", base, "--key-stdin", json_mode=False, stdin=key.encode())
    assert (result.returncode, result.stdout) == (1, b"")
    assert words in result.lines[-1]
    if key:
        assert key not in result.stderr.decode()
    assert not (home / ".kemroapps" / "device.json").exists()


def test_device_save_can_leave_before_reading_the_key(quib, device, home):
    result = quib.run("device", "--base", device.base, "--key-stdin", json_mode=False,
                      env={"QUIB_STANDIN_FAULT": "device=noread"}, stdin=b"")
    assert result.returncode == 1 and "before it read the key" in result.lines[-1]
    assert not (home / ".kemroapps" / "device.json").exists()


def test_any_verb_can_answer_what_the_fault_file_gives(quib, home):
    (home / ".kemroapps").mkdir(parents=True, exist_ok=True)
    given = {"npu": {"total": 8, "used": 4, "available": 4}, "loaded": [], "downloaded": [{"id": "big", "units": "9"}]}
    (home / ".kemroapps" / "standin-fault.json").write_text(json.dumps({"models": {"mode": "answer", "answer": given}}))
    result = quib.run("models")
    assert result.returncode == 0
    assert json.loads(result.stdout) == given


def test_device_save_can_save_and_fail_all_the_same(quib, device, home):
    result = quib.run("device", "--base", device.base, "--key-stdin", json_mode=False,
                      env={"QUIB_STANDIN_FAULT": "device=savedfail"}, stdin=DEVICE_KEY.encode())
    assert result.returncode == 1
    assert result.stdout.decode() == f"Saved the Kemro at {device.base.rstrip('/')}.\n"
    assert json.loads((home / ".kemroapps" / "device.json").read_text())["key"] == DEVICE_KEY


def test_device_save_can_write_the_key_back_and_fail(quib, device, home):
    result = quib.run("device", "--base", device.base, "--key-stdin", json_mode=False,
                      env={"QUIB_STANDIN_FAULT": "device=echokey"}, stdin=DEVICE_KEY.encode())
    assert result.returncode == 1
    assert result.stdout.decode() == f"Could not save the key {DEVICE_KEY}.\n"
    assert result.lines[-1] == f"The Kemro turned down the key {DEVICE_KEY} for now."
    assert not (home / ".kemroapps" / "device.json").exists()


def test_doctor_answers_findings(quib, device):
    answer, _ = quib.answer("doctor")
    assert answer["findings"]
    for finding in answer["findings"]:
        assert set(finding) == {"ok", "message", "fix"} and isinstance(finding["ok"], bool)
    assert any(not f["ok"] and "No Kemro is on file" in f["message"] for f in answer["findings"])
    quib.save_device(device)
    answer, _ = quib.answer("doctor")
    assert all(f["ok"] for f in answer["findings"])
