"""The Kemro's verbs: its models (once, or watched until the launcher ends the watch), finding a Kemro
and saving the one chosen with its key."""

import json
import os
import re
import sys
import time

from quib.home import Refusal, read_json, say, settings_dir, write_answer, write_json
from quib.kemro import device_load, device_snapshot, require_device
from quib.web import WATCH_AGENT, Unreachable, http

DEFAULT_DEVICES = "http://127.0.0.1:47812/v1"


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
