"""The stand-in quib site as the engine reads it: the catalogue (and the copy kept of it) and manifests."""

import json
import os

from quib.home import Refusal, read_json, settings_dir, write_json
from quib.web import Unreachable, http

DEFAULT_SITE = "http://127.0.0.1:47811"


def site_origin():
    return (os.environ.get("QUIB_STANDIN_SITE") or DEFAULT_SITE).strip().rstrip("/")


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
