"""Planting an app from the catalogue: install and update."""

import hashlib
import os
import shutil
import tarfile
import tempfile
import time

from quib.catalog import fetch_catalog, fetch_manifest, site_origin
from quib.home import Refusal, app_dir, apps_dir, check_id, installed_record, newer, say, write_json
from quib.web import Unreachable, http


def human_size(n):
    if n < 1000:
        return f"{n} bytes"
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("KB", 1e3)):
        if n >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n} bytes"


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
