"""The Kemro as the engine reaches it: the device on file, its models and loading one."""

import json
import os

from quib.home import Refusal, read_json, settings_dir
from quib.web import USER_AGENT, Unreachable, http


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
    from urllib.parse import quote
    base = record["base"].strip().rstrip("/")
    try:
        status, body = http("POST", f"{base}/models/{quote(model_id, safe='')}/load",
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
