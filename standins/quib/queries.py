"""The verbs that only read: list, status, check and doctor."""

import os
import sys
import time

from quib.catalog import cached_catalog, fetch_catalog, site_origin
from quib.home import (Refusal, apps_dir, installed_apps, live_run, needs_of, newer, run_path, say,
                       settings_dir, write_json)
from quib.kemro import device_record, device_snapshot
from quib.web import answers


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

    import tempfile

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
