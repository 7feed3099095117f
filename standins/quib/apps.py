"""Running planted apps: start, stop and remove."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

from quib.home import (Refusal, app_dir, check_id, data_dir, installed_record, live_run, needs_of,
                       process_ticks, run_path, say, write_json)
from quib.kemro import device_load, device_record, device_snapshot
from quib.web import answers


def usual_ports(manifest):
    ports = ((manifest or {}).get("requires") or {}).get("ports") or []
    return [p for p in ports if isinstance(p, int)]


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
