"""Voice Notes: keeps short notes; the speech model on the Kemro writes them down."""
import json
import os

from quib_serve import run


def api(path):
    if path == "notes":
        store = os.path.join(os.environ.get("QUIB_APP_DATA", "."), "notes.json")
        try:
            with open(store, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return [{"text": "Say something and it lands here."}]
    return None


run("Voice Notes", api)
