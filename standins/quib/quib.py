"""Our own small quib engine.

It answers every verb the launcher sends, the way the launcher reads the answers: one JSON value on
standard output with --json, progress and diagnostics on the error stream. Apps come from the stand-in
quib site (QUIB_STANDIN_SITE, default http://127.0.0.1:47811) and are planted into $HOME/kemroapps/<id>/;
the Kemro is reached through the base and key in $HOME/.kemroapps/device.json.

Fault switches (QUIB_STANDIN_FAULT="verb=mode,...", or $HOME/.kemroapps/standin-fault.json) make a
verb misbehave on purpose, so the launcher's tests can provoke every failure; see standins/README.md.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from quib import __version__

DEFAULT_SITE = "http://127.0.0.1:47811"
DEFAULT_DEVICES = "http://127.0.0.1:47812/v1"
USER_AGENT = "quib-standin/" + __version__
WATCH_AGENT = USER_AGENT + " (watch)"
APP_ID = re.compile(r"^[a-z0-9][a-z0-9-]*$")

# Modes that work the same for every verb; the verb-specific ones are read where they apply.
GENERIC_FAULTS = {
    "refuse", "refuse-bare", "silent", "garbage", "trailing", "exit2", "hang", "hang-child", "signal",
    "badutf8", "badutf8-stderr", "holdopen", "slow", "answer-exit1", "answer",
}


class Refusal(Exception):
    """A verb cannot do what was asked; the message is the sentence the user reads."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


# ---------------------------------------------------------------- places


def home():
    return os.environ.get("HOME") or os.path.expanduser("~")


def settings_dir():
    return os.path.join(home(), ".kemroapps")


def apps_dir():
    return os.path.join(home(), "kemroapps")


def app_dir(app_id):
    return os.path.join(apps_dir(), app_id)


def data_dir(app_id):
    return os.path.join(settings_dir(), "appdata", app_id)


def site_origin():
    return (os.environ.get("QUIB_STANDIN_SITE") or DEFAULT_SITE).strip().rstrip("/")


# ---------------------------------------------------------------- small helpers


def say(line):
    """A progress or diagnostic line on the error stream (the launcher follows it as it comes)."""
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


def read_json(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def write_json(path, value, mode=0o644):
    """Writes whole or not at all: a temporary file in the same folder, then a rename."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(value, f, indent=2, sort_keys=True)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def check_id(app_id):
    if not APP_ID.match(app_id or ""):
        raise Refusal(f"{app_id} is not an app id.")
    return app_id


def version_key(text):
    parts = []
    for piece in str(text).split("."):
        digits = re.match(r"\d*", piece).group(0)
        parts.append(int(digits) if digits else 0)
    while parts and parts[-1] == 0:
        parts.pop()
    return tuple(parts)


def newer(candidate, current):
    return version_key(candidate) > version_key(current)


def human_size(n):
    if n < 1000:
        return f"{n} bytes"
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("KB", 1e3)):
        if n >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n} bytes"


_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Unreachable(Exception):
    pass


def http(method, url, *, key=None, body=None, timeout=10.0, agent=USER_AGENT):
    """One request; gives (status, body bytes). Loopback stand-ins never go through a proxy."""
    headers = {"User-Agent": agent}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    if key is not None:
        headers["Authorization"] = "Bearer " + key
    request = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with _opener.open(request, timeout=timeout) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (urllib.error.URLError, OSError, ValueError) as e:
        reason = getattr(e, "reason", e)
        raise Unreachable(str(reason)) from None


# ---------------------------------------------------------------- faults


def load_faults():
    faults = {}
    from_file = read_json(os.path.join(settings_dir(), "standin-fault.json"), {})
    if isinstance(from_file, dict):
        for verb, value in from_file.items():
            if isinstance(value, str):
                faults[verb] = {"mode": value}
            elif isinstance(value, dict) and isinstance(value.get("mode"), str):
                faults[verb] = value
    for part in os.environ.get("QUIB_STANDIN_FAULT", "").split(","):
        verb, _, mode = part.partition("=")
        if verb.strip() and mode.strip():
            faults[verb.strip()] = {"mode": mode.strip()}
    return faults


def fault_key(args):
    if args.verb == "models":
        if args.watch:
            return "watch"
        if args.load is not None:
            return "load"
    if args.verb == "device" and getattr(args, "find", False):
        return "find"
    return args.verb


def write_answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def hold_output_open(seconds):
    """Leaves a grandchild holding our output streams, as an engine that forgot a helper would."""
    sys.stdout.flush()
    sys.stderr.flush()
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            time.sleep(seconds)
        os._exit(0)


def apply_fault(fault, key, json_mode):
    """Runs a generic fault. Gives None to go on with the verb, or an exit status to stop with."""
    mode = fault["mode"]
    message = fault.get("message") or f"The stand-in quib was told to refuse {key}."
    if mode == "refuse":
        if json_mode:
            write_answer({"error": {"message": message}})
        else:
            say(message)
        return 1
    if mode == "refuse-bare":
        write_answer({"error": message})
        return 1
    if mode == "silent":
        return 0
    if mode == "garbage":
        sys.stdout.write("The stand-in quib prints words instead of JSON.\n")
        return 0
    if mode == "trailing":
        sys.stdout.write('{"ok": true}\nand then a line of words\n')
        return 0
    if mode == "exit2":
        say("The stand-in quib failed on purpose.")
        say(fault.get("message") or f"   {key} could not go on   ")
        say("")
        return 2
    if mode == "hang":
        while True:
            time.sleep(3600)
    if mode == "hang-child":
        # A helper of its own in its process group, as an engine that waits on a download tool would.
        subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        while True:
            time.sleep(3600)
    if mode == "signal":
        say(f"The stand-in quib dies by a signal during {key}.")
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "badutf8":
        sys.stdout.flush()
        sys.stdout.buffer.write(b'{"text": "\xff\xfe not UTF-8 \xc3\x28"}\n')
        sys.stdout.buffer.flush()
        return 0
    if mode == "badutf8-stderr":
        sys.stderr.flush()
        sys.stderr.buffer.write(b"A line before the broken one\n\xff\xfe a broken line \xc3\x28\n")
        sys.stderr.buffer.write(b"A line after the broken one\n")
        sys.stderr.buffer.flush()
        return None
    if mode == "holdopen":
        hold_output_open(float(fault.get("seconds") or os.environ.get("QUIB_STANDIN_HOLD_SECONDS") or 8))
        return None
    if mode == "answer":
        # Whatever the test gives as the answer, written as the engine writes its JSON.
        write_answer(fault.get("answer"))
        return 0
    if mode == "slow":
        time.sleep(float(fault.get("seconds") or os.environ.get("QUIB_STANDIN_DELAY") or 2))
        return None
    return None


# ---------------------------------------------------------------- catalogue


def fetch_catalog():
    origin = site_origin()
    try:
        status, body = http("GET", origin + "/catalog.json", timeout=15)
    except Unreachable as e:
        raise Refusal(f"The catalog at {origin} could not be reached: {e}.") from None
    if status != 200:
        raise Refusal(f"The catalog at {origin} answered {status}.")
    try:
        catalog = json.loads(body)
        apps = catalog["apps"]
        if not isinstance(apps, list):
            raise ValueError
    except (ValueError, KeyError, TypeError):
        raise Refusal(f"The catalog at {origin} answered something that is not a catalog.") from None
    try:
        write_json(os.path.join(settings_dir(), "catalog-cache.json"), catalog)
    except OSError:
        pass
    return {entry["id"]: entry for entry in apps if isinstance(entry, dict) and "id" in entry}


def cached_catalog():
    catalog = read_json(os.path.join(settings_dir(), "catalog-cache.json"), {})
    apps = catalog.get("apps") if isinstance(catalog, dict) else None
    if not isinstance(apps, list):
        return {}
    return {entry["id"]: entry for entry in apps if isinstance(entry, dict) and "id" in entry}


def fetch_manifest(app_id):
    origin = site_origin()
    try:
        status, body = http("GET", f"{origin}/manifests/{app_id}.json", timeout=15)
    except Unreachable as e:
        raise Refusal(f"The catalog at {origin} could not be reached: {e}.") from None
    if status != 200:
        raise Refusal(f"The catalog has no manifest for {app_id} ({status}).")
    try:
        return json.loads(body)
    except ValueError:
        raise Refusal(f"The catalog's manifest for {app_id} is not readable.") from None


# ---------------------------------------------------------------- installed apps and runs


def installed_record(app_id):
    record = read_json(os.path.join(app_dir(app_id), "quib-app.json"))
    return record if isinstance(record, dict) and record.get("id") == app_id else None


def installed_apps():
    try:
        names = sorted(os.listdir(apps_dir()))
    except OSError:
        return []
    records = []
    for name in names:
        if APP_ID.match(name):
            record = installed_record(name)
            if record:
                records.append(record)
    return records


def needs_of(manifest):
    device = ((manifest or {}).get("requires") or {}).get("device") or {}
    models = device.get("models") or []
    return [kind for kind in models if isinstance(kind, str)]


def usual_ports(manifest):
    ports = ((manifest or {}).get("requires") or {}).get("ports") or []
    return [p for p in ports if isinstance(p, int)]


def process_ticks(pid):
    """The start time of a live process, which tells it apart from a later one with the same id."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    if fields[0] in ("Z", "X"):
        return None
    return int(fields[19])


def run_path(app_id):
    return os.path.join(app_dir(app_id), "quib-run.json")


def live_run(app_id):
    """The run record of a running app, or None (a record of a dead process is cleared)."""
    run = read_json(run_path(app_id))
    if not isinstance(run, dict):
        return None
    if process_ticks(run.get("pid", -1)) == run.get("ticks") and run.get("ticks") is not None:
        return run
    try:
        os.unlink(run_path(app_id))
    except OSError:
        pass
    return None


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def any_free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(url, timeout=1.0):
    try:
        status, _ = http("GET", url, timeout=timeout)
    except Unreachable:
        return False
    return 200 <= status < 500


def stop_process(run):
    pid = run["pid"]
    try:
        os.killpg(pid, signal.SIGTERM)
    except OSError:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if process_ticks(pid) != run.get("ticks"):
            return
        time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass


# ---------------------------------------------------------------- the Kemro


def device_record():
    record = read_json(os.path.join(settings_dir(), "device.json"))
    if isinstance(record, dict) and isinstance(record.get("base"), str):
        return record
    return None


def require_device():
    record = device_record()
    if record is None:
        raise Refusal("No device is configured. Find your Kemro in Settings and save it with its key.")
    return record


def clean_model(model):
    return {k: model.get(k) for k in ("id", "kind", "capability", "units", "state")}


def device_snapshot(record, timeout=10.0, agent=USER_AGENT):
    base = record["base"].strip().rstrip("/")
    try:
        status, body = http("GET", base + "/models", key=record.get("key") or "", timeout=timeout, agent=agent)
    except Unreachable as e:
        raise Refusal(f"The Kemro at {base} did not answer: {e}.") from None
    if status in (401, 403):
        raise Refusal(f"The Kemro at {base} did not accept the key on file. Save the device again with its key.")
    if status != 200:
        raise Refusal(f"The Kemro at {base} answered {status}.")
    try:
        raw = json.loads(body)
        return {
            "npu": {k: raw["npu"].get(k) for k in ("total", "used", "available")},
            "loaded": [clean_model(m) for m in raw.get("loaded", [])],
            "downloaded": [clean_model(m) for m in raw.get("downloaded", [])],
        }
    except (ValueError, KeyError, TypeError, AttributeError):
        raise Refusal(f"The Kemro at {base} answered something this quib cannot read.") from None


def device_load(record, model_id):
    base = record["base"].strip().rstrip("/")
    try:
        status, body = http("POST", f"{base}/models/{urllib.parse.quote(model_id, safe='')}/load",
                            key=record.get("key") or "", timeout=60)
    except Unreachable as e:
        raise Refusal(f"The Kemro at {base} did not answer: {e}.") from None
    if status == 200:
        return
    reason = ""
    try:
        reason = json.loads(body).get("error") or ""
    except (ValueError, AttributeError):
        pass
    if status == 404:
        raise Refusal(f"The Kemro has no model called {model_id}.")
    if status in (401, 403):
        raise Refusal(f"The Kemro at {base} did not accept the key on file. Save the device again with its key.")
    raise Refusal(reason or f"The Kemro could not load {model_id} ({status}).")


# ---------------------------------------------------------------- verbs: queries


def verb_list(args, faults):
    catalog = fetch_catalog()
    installed = {r["id"]: r for r in installed_apps()}
    rows = []
    for app_id, entry in catalog.items():
        rows.append({
            "id": app_id,
            "name": entry.get("name"),
            "pitch": entry.get("pitch"),
            "version": entry.get("version"),
            "release": entry.get("release", "ready"),
            "installed": installed[app_id]["version"] if app_id in installed else None,
        })
    planted = []
    for app_id, record in installed.items():
        entry = catalog.get(app_id)
        update = entry.get("version") if entry and newer(entry.get("version"), record["version"]) else None
        planted.append({
            "id": app_id,
            "name": record.get("name"),
            "version": record["version"],
            "updateAvailable": update,
            "usualPort": record.get("lastPort"),
            "library": record.get("manifest", {}).get("entry") is None,
        })
    return {"catalog": rows, "installed": planted}


def verb_status(args, faults):
    catalog = cached_catalog()
    snapshot = None
    device_tried = False
    rows = []
    for record in installed_apps():
        app_id = record["id"]
        run = live_run(app_id)
        if run is None:
            continue
        needs = needs_of(record.get("manifest"))
        unmet, lost = [], {}
        if needs:
            device = device_record()
            if device is None:
                unmet = list(needs)
            else:
                if not device_tried:
                    device_tried = True
                    try:
                        snapshot = device_snapshot(device, timeout=3)
                    except Refusal:
                        snapshot = None
                if snapshot is not None:
                    loaded_kinds = {m["kind"] for m in snapshot["loaded"]}
                    loaded_ids = {m["id"] for m in snapshot["loaded"]}
                    unmet = [k for k in needs if k not in loaded_kinds]
                    lost = {k: m for k, m in (run.get("metBy") or {}).items() if m not in loaded_ids}
        address = f"http://127.0.0.1:{run['port']}/"
        healthy = answers(address)
        if healthy and not run.get("url"):
            run["url"] = address  # it has answered: from now on its address is known
            write_json(run_path(app_id), run)
        entry = catalog.get(app_id)
        row = {
            "id": app_id,
            "name": record.get("name"),
            "port": run["port"],
            "pid": run["pid"],
            "uptime": max(0, int(time.time() - run.get("startedAt", time.time()))),
            "health": "ok" if healthy else "unavailable",
            "version": run.get("version"),
            "installed": record["version"],
            "restartToUpdate": run.get("version") != record["version"],
            "usualPort": record.get("lastPort"),
            "updateAvailable": entry.get("version") if entry and newer(entry.get("version"), record["version"]) else None,
            "models": {"unmet": unmet, "lost": lost},
        }
        if run.get("url"):
            row["url"] = run["url"]
        rows.append(row)
    return {"running": rows}


def verb_check(args, faults):
    planted = installed_apps()
    try:
        catalog = fetch_catalog()
    except Refusal as r:
        say(r.message)
        return {"updates": [], "unreachable": [r["id"] for r in planted]}
    updates, unreachable = [], []
    for record in planted:
        entry = catalog.get(record["id"])
        if entry is None:
            unreachable.append(record["id"])
        elif newer(entry.get("version"), record["version"]):
            updates.append({
                "id": record["id"],
                "name": record.get("name"),
                "installed": record["version"],
                "available": entry.get("version"),
                "notes": entry.get("notes"),
            })
    return {"updates": updates, "unreachable": unreachable}


def verb_doctor(args, faults):
    findings = []

    def finding(ok, message, fix=None):
        findings.append({"ok": ok, "message": message, "fix": fix})

    v = sys.version_info
    finding(v >= (3, 11), f"Python {v.major}.{v.minor}.{v.micro} runs the quib.",
            None if v >= (3, 11) else "Install Python 3.11 or newer.")
    try:
        os.makedirs(settings_dir(), exist_ok=True)
        probe = tempfile.NamedTemporaryFile(dir=settings_dir(), prefix=".doctor-")
        probe.close()
        finding(True, f"The settings folder {settings_dir()} can be written.")
    except OSError as e:
        finding(False, f"The settings folder {settings_dir()} cannot be written: {e.strerror}.",
                "Make the folder writable for your user.")
    try:
        catalog = fetch_catalog()
        finding(True, f"The catalog at {site_origin()} answers with {len(catalog)} apps.")
    except Refusal as r:
        finding(False, r.message, "Check this computer's network.")
    device = device_record()
    if device is None:
        finding(False, "No Kemro is on file.", "Settings, Your Kemro, and paste the key KemroOS shows.")
    else:
        try:
            snapshot = device_snapshot(device, timeout=5)
            finding(True, f"The Kemro at {device['base']} answers with {len(snapshot['loaded'])} models loaded.")
        except Refusal as r:
            finding(False, r.message, "Check that the Kemro is on and that its key is saved.")
    planted = installed_apps()
    finding(True, f"{len(planted)} apps are planted in {apps_dir()}.")
    return {"findings": findings}


# ---------------------------------------------------------------- verbs: install and update


def safe_unpack(archive_path, dest):
    """Unpacks only plain files and folders that stay inside dest."""
    with tarfile.open(archive_path, "r:*") as tar:
        for member in tar.getmembers():
            name = member.name
            parts = name.replace("\\", "/").split("/")
            if name.startswith("/") or ".." in parts:
                raise Refusal(f"The download holds a path that leaves its folder ({name}). Nothing was unpacked.")
            target = os.path.join(dest, *[p for p in parts if p not in ("", ".")])
            if member.isdir():
                os.makedirs(target, exist_ok=True)
            elif member.isfile():
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with tar.extractfile(member) as src, open(target, "wb") as out:
                    shutil.copyfileobj(src, out)
                os.chmod(target, 0o755 if member.mode & 0o111 else 0o644)
            else:
                raise Refusal(f"The download holds a link or device ({name}). Nothing was unpacked.")


def plant(args, faults, verb):
    app_id = check_id(args.id)
    origin = site_origin()
    say(f"Looking up {app_id} in the catalog at {origin}")
    catalog = fetch_catalog()
    entry = catalog.get(app_id)
    if entry is None:
        raise Refusal(f"{app_id} is not in the catalog.")
    name = entry.get("name") or app_id
    current = installed_record(app_id)
    if verb == "update" and current is None:
        raise Refusal(f"{name} is not planted, so there is nothing to update.")
    if entry.get("release", "ready") != "ready":
        raise Refusal(f"{name} is not released yet, so it cannot be planted.")
    version = entry["version"]
    if current is not None and (verb == "install" or not newer(version, current["version"])):
        say(f"Ready. {name} {current['version']} is already planted.")
        if verb == "update":
            return {"id": app_id, "updated": False, "version": current["version"]}
        return {"id": app_id, "installed": True, "already": True, "version": current["version"]}
    manifest = fetch_manifest(app_id)

    size = int(entry.get("size") or 0)
    say(f"Downloading {human_size(size)} of {name} {version}")
    try:
        status, data = http("GET", origin + entry["archive"], timeout=120)
    except Unreachable as e:
        raise Refusal(f"The download of {name} from {origin} failed: {e}.") from None
    if status != 200:
        raise Refusal(f"The download of {name} failed: the catalog answered {status}.")
    if faults.get(verb, {}).get("mode") == "damaged" and data:
        data = bytes([data[0] ^ 0xFF]) + data[1:]
    if len(data) != size:
        raise Refusal(f"The download's size does not match the catalog: {len(data)} bytes, not {size}. Nothing was unpacked.")
    if hashlib.sha256(data).hexdigest() != entry.get("sha256"):
        raise Refusal(f"checksum mismatch: the download of {name} {version} is not what the catalog promised. Nothing was unpacked.")
    say("The download matches the checksum.")

    dest = app_dir(app_id)
    say(f"Unpacking {name} {version} into {dest}")
    os.makedirs(apps_dir(), exist_ok=True)
    staging = tempfile.mkdtemp(prefix=f".staging-{app_id}-", dir=apps_dir())
    try:
        archive = os.path.join(staging, ".download")
        with open(archive, "wb") as f:
            f.write(data)
        files = os.path.join(staging, "app")
        os.makedirs(files)
        safe_unpack(archive, files)
        record = {
            "id": app_id,
            "name": name,
            "version": version,
            "manifest": manifest,
            "installedAt": int(time.time()),
            "lastPort": current.get("lastPort") if current else None,
        }
        write_json(os.path.join(files, "quib-app.json"), record)
        # A running app keeps running from memory; its log and run record follow it into the new folder.
        for kept in ("quib.log", "quib-run.json"):
            if os.path.exists(os.path.join(dest, kept)):
                shutil.copy2(os.path.join(dest, kept), os.path.join(files, kept))
        old = None
        if os.path.exists(dest):
            old = tempfile.mkdtemp(prefix=f".old-{app_id}-", dir=apps_dir())
            os.rename(dest, os.path.join(old, "app"))
        try:
            os.rename(files, dest)
        except OSError:
            if old:
                os.rename(os.path.join(old, "app"), dest)  # the planted version stays as it was
            raise
        if old:
            shutil.rmtree(old, ignore_errors=True)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    say(f"Ready. {name} {version} is planted.")
    if verb == "update":
        return {"id": app_id, "updated": True, "version": version, "from": current["version"]}
    return {"id": app_id, "installed": True, "already": False, "version": version}


def verb_install(args, faults):
    return plant(args, faults, "install")


def verb_update(args, faults):
    return plant(args, faults, "update")


# ---------------------------------------------------------------- verbs: start, stop, remove


def tail(path, lines=5):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\n") for l in f.readlines()[-lines:]]
    except OSError:
        return []


def verb_start(args, faults):
    app_id = check_id(args.id)
    record = installed_record(app_id)
    if record is None:
        raise Refusal(f"{app_id} is not planted. Plant it first.")
    name = record.get("name") or app_id
    manifest = record.get("manifest") or {}
    entry = manifest.get("entry")
    if not entry:
        raise Refusal(f"{name} is a library for other apps: there is nothing to start.")
    run = live_run(app_id)
    if run is not None:
        return {"id": app_id, "started": True, "already": True, "port": run["port"],
                "url": run.get("url"), "missing": [], "loaded": []}

    needs = needs_of(manifest)
    loaded, met_by, missing = [], {}, []
    if needs:
        device = device_record()
        if device is None:
            missing = list(needs)
        else:
            snapshot = device_snapshot(device)
            for kind in needs:
                model = next((m for m in snapshot["loaded"] if m["kind"] == kind), None)
                if model is None and args.load:
                    candidate = next((m for m in snapshot["downloaded"] if m["kind"] == kind), None)
                    if candidate is not None:
                        say(f"Loading {candidate['id']} on the Kemro for {name}")
                        try:
                            device_load(device, candidate["id"])
                            loaded.append(candidate["id"])
                            model = candidate
                        except Refusal as r:
                            say(r.message)
                if model is None:
                    missing.append(kind)
                else:
                    met_by[kind] = model["id"]
    if missing:
        return {"id": app_id, "started": False, "already": False, "port": None,
                "missing": [{"kind": k} for k in missing], "loaded": loaded}

    if args.port is not None:
        port = args.port if args.port != 0 else any_free_port()
    else:
        port = record.get("lastPort") or (usual_ports(manifest) or [None])[0] or any_free_port()
    if not port_free(port):
        raise Refusal(f"Port {port} is already in use by another program. Start {name} on another port with --port.")

    here = app_dir(app_id)
    log_path = os.path.join(here, "quib.log")
    python = args.python if args.python and os.path.exists(args.python) else sys.executable
    env = dict(os.environ)
    env.update({"QUIB_APP_ID": app_id, "QUIB_APP_PORT": str(port), "QUIB_APP_DATA": data_dir(app_id),
                "PYTHONUNBUFFERED": "1"})
    mode = faults.get("start", {}).get("mode")
    if mode == "crash":
        env["QUIB_DEMO_CRASH"] = "1"
    elif mode == "noready":
        env["QUIB_DEMO_NOREADY"] = "1"
    elif mode == "late":
        env["QUIB_DEMO_LATE"] = os.environ.get("QUIB_STANDIN_DELAY") or "2"
    os.makedirs(data_dir(app_id), exist_ok=True)
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(f"--- quib started {name} {record['version']} on port {port} at {time.strftime('%Y-%m-%d %H:%M:%S')}\n")
        log.flush()
        # Its own session, so the app outlives this run and a stop can end the app with all its children.
        child = subprocess.Popen([python, os.path.join(here, entry), "--port", str(port)], cwd=here, env=env,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True)
    url = f"http://127.0.0.1:{port}/"
    ready_seconds = float(os.environ.get("QUIB_STANDIN_READY_SECONDS") or 15)
    deadline = time.monotonic() + ready_seconds
    if mode == "late":
        url = None  # not waited for: status tells when it answers
    while url is not None:
        code = child.poll()
        if code is not None:
            raise Refusal(f"{name} exited as soon as it started (exit status {code}). "
                          f"Its last words are in {log_path} (quib.log).")
        if answers(url, timeout=0.5):
            break
        if time.monotonic() >= deadline:
            stop_process({"pid": child.pid, "ticks": process_ticks(child.pid)})
            child.wait()
            raise Refusal(f"{name} timed out waiting for readiness after {ready_seconds:g} seconds. "
                          f"See {log_path} (quib.log).")
        time.sleep(0.1)
    write_json(run_path(app_id), {"pid": child.pid, "ticks": process_ticks(child.pid), "port": port,
                                  "url": url, "startedAt": time.time(), "version": record["version"],
                                  "metBy": met_by})
    record["lastPort"] = port
    write_json(os.path.join(here, "quib-app.json"), record)
    return {"id": app_id, "started": True, "already": False, "port": port, "url": url,
            "missing": [], "loaded": loaded}


def verb_stop(args, faults):
    app_id = check_id(args.id)
    record = installed_record(app_id)
    if record is None:
        raise Refusal(f"{app_id} is not planted, so there is nothing to stop.")
    run = live_run(app_id)
    if run is None:
        return {"id": app_id, "stopped": False, "wasRunning": False}
    stop_process(run)
    try:
        os.unlink(run_path(app_id))
    except OSError:
        pass
    with open(os.path.join(app_dir(app_id), "quib.log"), "a", encoding="utf-8") as log:
        log.write(f"--- quib stopped {record.get('name')} at {time.strftime('%Y-%m-%d %H:%M:%S')}\n")
    return {"id": app_id, "stopped": True, "wasRunning": True}


def verb_remove(args, faults):
    app_id = check_id(args.id)
    record = installed_record(app_id)
    if record is None:
        raise Refusal(f"{app_id} is not planted, so there is nothing to remove.")
    name = record.get("name") or app_id
    run = live_run(app_id)
    if run is not None:
        stop_process(run)
    shutil.rmtree(app_dir(app_id))
    if args.purge:
        shutil.rmtree(data_dir(app_id), ignore_errors=True)
        return f"Removed {name} and its data."
    return f"Removed {name}. Its data was kept; remove with --purge to delete it too."


# ---------------------------------------------------------------- verbs: models and device


def verb_models(args, faults):
    if args.watch:
        # The watch outlives trouble: it says so on a line and looks again, device.json included.
        return watch_models(args, faults)
    device = require_device()
    if args.load is not None:
        device_load(device, args.load)
    return device_snapshot(device)


def model_changes(before, after):
    old = {m["id"]: m for m in before["loaded"]}
    new = {m["id"]: m for m in after["loaded"]}
    for model_id, model in old.items():
        if model_id not in new:
            yield "unloaded", model
    for model_id, model in new.items():
        if model_id not in old:
            yield "loaded", model
        elif any(model.get(k) != old[model_id].get(k) for k in ("kind", "units", "state")):
            yield "changed", model


def watch_models(args, faults):
    mode = faults.get("watch", {}).get("mode")
    if mode == "exit":
        return None
    interval = max(0.05, args.interval)
    before, last_trouble = None, None
    try:
        while True:
            if mode == "errors":
                write_answer({"error": {"message": "The stand-in watch was told to report trouble."}})
                sys.stdout.write("not a JSON line\n")
                sys.stdout.flush()
            try:
                # The watch's looks name themselves, so a test can tell them from single reads.
                after = device_snapshot(require_device(), timeout=max(2.0, interval), agent=WATCH_AGENT)
                if before is not None:
                    for event, model in model_changes(before, after):
                        write_answer({"command": "models", "event": event, "id": model["id"],
                                      "kind": model.get("kind"), "units": model.get("units"),
                                      "state": model.get("state") if event != "unloaded" else None,
                                      "npu": after["npu"]})
                before, last_trouble = after, None
            except Refusal as r:
                if r.message != last_trouble:
                    write_answer({"error": {"message": r.message}})
                    last_trouble = r.message
            time.sleep(interval)
    except BrokenPipeError:
        os._exit(0)


def verb_device(args, faults):
    key_name = "find" if getattr(args, "find", False) else "device"
    mode = faults.get(key_name, {}).get("mode")
    if key_name == "find":
        return find_devices(mode)
    if args.base is None:
        raise Refusal("Give the Kemro's address with --base, or look for one with --find.")
    if not args.key_stdin:
        raise Refusal("Give the Kemro's key on standard input with --key-stdin.")
    if mode == "noread":
        say("The stand-in quib left before it read the key.")
        sys.exit(1)
    key = sys.stdin.buffer.read().decode("utf-8", "replace").strip()
    if mode == "echokey":
        # A careless engine: the key it was handed goes back out on both outputs, and it fails.
        sys.stdout.write(f"Could not save the key {key}.\n")
        say(f"The Kemro turned down the key {key} for now.")
        sys.exit(1)
    base = args.base.strip()
    bare = base.rstrip("/")
    if not re.match(r"^https?://[^/\s]+", bare):
        raise Refusal(f"{base} is not an http or https address.")
    if not key:
        raise Refusal("The key is empty. Paste the key KemroOS shows.")
    try:
        status, _ = http("GET", bare + "/models", key=key, timeout=10)
    except Unreachable:
        raise Refusal(f"Nothing answered at {bare}.") from None
    if status in (401, 403):
        raise Refusal(f"The Kemro at {bare} did not accept that key.")
    if status == 404:
        raise Refusal(f"Something answered at {bare}, but it is not a Kemro.")
    if status != 200:
        raise Refusal(f"The Kemro at {bare} answered {status}.")
    path = os.path.join(settings_dir(), "device.json")
    previous = read_json(path, {})
    record = dict(previous) if isinstance(previous, dict) else {}
    record.update({"base": base, "key": key, "savedAt": int(time.time())})
    write_json(path, record, mode=0o600)
    if mode == "savedfail":
        # Saved, and yet a failed exit: the launcher must still see that the record changed.
        sys.stdout.write(f"Saved the Kemro at {bare}.\n")
        sys.exit(1)
    return f"Saved the Kemro at {bare}."


def find_devices(mode):
    found = []
    if mode != "blocked":
        for base in (os.environ.get("QUIB_STANDIN_DEVICES") or DEFAULT_DEVICES).split(","):
            base = base.strip().rstrip("/")
            if not base:
                continue
            try:
                status, _ = http("GET", base + "/models", timeout=2)
            except Unreachable:
                continue
            if status not in (200, 401, 403):
                continue
            info = {}
            try:
                info_status, body = http("GET", base + "/info", timeout=2)
                if info_status == 200:
                    info = json.loads(body)
            except (Unreachable, ValueError):
                pass
            address = re.sub(r"^https?://", "", base).split("/")[0]
            device = {"name": info.get("name") or "Kemro", "via": "network", "address": address, "base": base}
            if info.get("serial"):
                device["serial"] = info["serial"]
            found.append(device)
    return {"blocked": mode == "blocked", "python": sys.executable, "unsupported": False, "found": found}


# ---------------------------------------------------------------- command line


def build_parser(old_device=False):
    parser = argparse.ArgumentParser(
        prog="quib", description="The stand-in quib engine: plants, starts and stops demo apps, and talks to the Kemro.")
    parser.add_argument("--no-update-check", action="store_true", help="accepted and ignored (the stand-in never checks)")
    parser.add_argument("--json", action="store_true", help="answer with one JSON value on standard output")
    verbs = parser.add_subparsers(dest="verb", required=True, metavar="verb")

    def verb(name, func, help_text):
        p = verbs.add_parser(name, help=help_text)
        p.set_defaults(func=func)
        return p

    verb("list", verb_list, "the catalogue and the planted apps")
    verb("status", verb_status, "the running apps")
    verb("check", verb_check, "newer versions of planted apps")
    verb("doctor", verb_doctor, "the quib's own health")
    for name, func in (("install", verb_install), ("update", verb_update)):
        p = verb(name, func, f"{name} an app from the catalogue")
        p.add_argument("id")
        p.add_argument("--yes", action="store_true", help="do not ask")
    p = verb("start", verb_start, "start a planted app as a local web server")
    p.add_argument("id")
    p.add_argument("--load", action="store_true", help="load the models it needs on the Kemro first")
    p.add_argument("--port", type=int, help="the port to take instead of its usual one")
    p.add_argument("--python", help="the interpreter to run the app with")
    p = verb("stop", verb_stop, "stop a running app")
    p.add_argument("id")
    p = verb("remove", verb_remove, "take a planted app off this computer")
    p.add_argument("id")
    p.add_argument("--purge", action="store_true", help="also delete its data")
    p = verb("models", verb_models, "the Kemro's models and NPU budget")
    p.add_argument("--load", metavar="MODEL", help="load a model first")
    p.add_argument("--watch", action="store_true", help="print one JSON line per change, until stopped")
    p.add_argument("--interval", type=float, default=3.0, help="seconds between looks while watching")
    p = verb("device", verb_device, "find the Kemro, or save its address and key")
    if not old_device:
        p.add_argument("--find", action="store_true", help="look for Kemros nearby")
    p.add_argument("--base", help="the Kemro's API address, ending in /v1")
    p.add_argument("--key-stdin", action="store_true", help="read the key from standard input")
    return parser


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    # The launcher puts --json last, after the verb's own arguments; it means the same anywhere.
    json_mode = "--json" in argv
    argv = [a for a in argv if a != "--json"]
    faults = load_faults()
    args = build_parser(old_device=faults.get("find", {}).get("mode") == "old").parse_args(argv)
    key = fault_key(args)
    fault = faults.get(key)
    after_exit = 0
    if fault and fault["mode"] in GENERIC_FAULTS:
        stop = apply_fault(fault, key, json_mode)
        if stop is not None:
            sys.stdout.flush()
            return stop
        if fault["mode"] == "answer-exit1":
            after_exit = 1
    try:
        try:
            result = args.func(args, faults)
        except OSError as e:
            where = f" ({e.filename})" if e.filename else ""
            raise Refusal(f"The quib could not {args.verb}: {e.strerror or e}{where}.") from None
    except Refusal as r:
        if json_mode:
            write_answer({"error": {"message": r.message}})
        else:
            say(r.message)
        return 1
    if result is None:
        return after_exit
    if json_mode:
        write_answer(result)
    elif isinstance(result, str):
        sys.stdout.write(result + "\n")
    else:
        sys.stdout.write(json.dumps(result, indent=2) + "\n")
    sys.stdout.flush()
    return after_exit


if __name__ == "__main__":
    sys.exit(main())
