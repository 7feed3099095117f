"""What every verb of the engine shares: its folders, its files, the planted apps and their runs."""

import json
import os
import re
import sys

APP_ID = re.compile(r"^[a-z0-9][a-z0-9-]*$")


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


def run_path(app_id):
    return os.path.join(app_dir(app_id), "quib-run.json")


# ---------------------------------------------------------------- small helpers


def say(line):
    """A progress or diagnostic line on the error stream (the launcher follows it as it comes)."""
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


def write_answer(value):
    """One JSON value on standard output, on a line of its own, sent at once."""
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def read_json(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def write_json(path, value, mode=0o644):
    """Writes whole or not at all: a new file of its own in the same folder, then a rename."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    for attempt in range(100):
        tmp = os.path.join(folder, f".tmp-{os.getpid()}-{attempt}")
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError(f"no free name for a new file in {folder}")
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


# ---------------------------------------------------------------- planted apps and their runs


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

