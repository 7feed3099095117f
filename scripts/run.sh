#!/usr/bin/env bash
# The README's run command. Installs what is missing, builds the demo launcher (build/demo), starts our
# own Kemro and quib site on 127.0.0.1 where the demo build looks for them (the catalogue on 47811 over
# http, the Kemro on 47812, the launcher's update feed on 47813 over https with a CA the demo makes),
# lays the launcher out as an install of its own under build/demo-data and starts it from there on a
# demo home folder (build/demo-home), which starts with a Kemro already on file. The site offers the
# launcher's next version, which the build makes beside it (the same program, built with the next
# version), so "Update and restart" installs it into build/demo-data and the demo goes on with the
# launcher it restarted as. Everything the launcher writes stays under build/: its home, and its data,
# cache, configuration and runtime folders in build/demo-data; the user's own folders are never
# touched. When the launcher the user sees exits, or this script is stopped (Ctrl+C, SIGTERM), the
# launcher, the demo apps it started and both stand-ins are stopped. Arguments are passed to the
# launcher.
#
#   QUIB_DEMO_BUILD=FOLDER  run a launcher already built in FOLDER (a test or demo build) and skip the build
#   QUIB_DEMO_HOME=FOLDER   the demo home folder (default build/demo-home)
#   QUIB_DEMO_DATA=FOLDER   the demo's install layout, the launcher's data, cache, configuration and runtime
#                           folders, certificates and stand-in logs (default build/demo-data)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"

say() { echo "run: $*" >&2; }
fail() { say "$@"; exit 1; }

# Debian's interpreter by its full path: a python3.11 shim earlier on PATH may lack what we expect.
python=/usr/bin/python3.11
site_port=47811
device_port=47812
feed_port=47813
device_key=kemro-demo-key
program_name=kemroapp-quib-launcher

"$here/scripts/setup.sh" || fail "installing what the demo needs did not work; the words above say why."
if [ -n "${QUIB_DEMO_BUILD:-}" ]; then
  [ -d "$QUIB_DEMO_BUILD" ] || fail "QUIB_DEMO_BUILD names $QUIB_DEMO_BUILD, which is not a folder."
  build="$(cd "$QUIB_DEMO_BUILD" && pwd)"
else
  "$here/scripts/build.sh" demo || fail "the demo launcher could not be built; the words above say why."
  build="$here/build/demo"
fi

runtime_python="$build/runtime/bin/python3.11"
update_key="$build/keys/test-update.key"
demo_home="$(realpath -m "${QUIB_DEMO_HOME:-$here/build/demo-home}")"
demo_data="$(realpath -m "${QUIB_DEMO_DATA:-$here/build/demo-data}")"
layout="$demo_data/kemroapp-quib"
offered="$demo_data/offered-update"
tls="$demo_data/feed-tls"
logs="$demo_data/logs"

for needed in "$build/$program_name" "$runtime_python" "$update_key"; do
  [ -e "$needed" ] || fail "$needed is missing: the demo runs a finished test or demo build (scripts/build.sh demo)."
done
if [ "$demo_data" = "$(realpath -m "${XDG_DATA_HOME:-${HOME:-/}/.local/share}")" ]; then
  fail "QUIB_DEMO_DATA is your own data folder, where the demo would replace your installed launcher; name another."
fi
for port in "$site_port" "$device_port" "$feed_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "port $port on 127.0.0.1 is taken (is another demo still running?). Stop it and run again."
  fi
done

# The demo never provokes faults, and its update comes from its own stand-in feed.
unset QUIB_STANDIN_FAULT QUIB_STANDIN_SITE QUIB_STANDIN_DEVICES QUIB_LAUNCHER_UPDATE_FEED
# Nothing the demo runs writes compiled files into the program folder the site is packing.
export PYTHONDONTWRITEBYTECODE=1

pids=()          # the stand-ins
launcher_pid=    # the launcher the demo waits for: the one it started, or the version it restarted as
sleeper=
stopping=

alive() {
  # A process that has ended but is not yet reaped (its parent may be init, which takes its time) counts
  # as ended.
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# The demo's launcher when it is not this script's child: one that runs a program of the demo's install
# layout on the demo home (after an update, the version it restarted as). Prints its process id and the
# version whose folder it runs from.
demo_launcher() {
  "$python" - "$layout" "$program_name" "$demo_home" <<'PY'
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
layout, name, home = sys.argv[1:]
wanted = ("QUIB_LAUNCHER_HOME=" + home).encode()
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
        if os.path.dirname(os.path.dirname(exe)) != layout or os.path.basename(exe) != name:
            continue
        with open(f"/proc/{pid}/environ", "rb") as f:
            environment = f.read().split(b"\0")
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        continue
    if wanted in environment and state != "Z":
        print(pid, os.path.basename(os.path.dirname(exe)))
        sys.exit(0)
sys.exit(1)
PY
}

end_process() {
  # TERM, then KILL after a grace of $2 seconds.
  local pid="$1" grace="$2" waited=0
  kill -TERM "$pid" 2>/dev/null || return 0
  while alive "$pid" && [ "$waited" -lt $((grace * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if alive "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

engine() {
  HOME="$demo_home" "$runtime_python" -m quib.quib --no-update-check "$@"
}

stop_all() {
  set +e
  trap '' INT TERM HUP
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  if [ -n "$launcher_pid" ] && alive "$launcher_pid"; then
    end_process "$launcher_pid" 10
    wait "$launcher_pid" 2>/dev/null
  fi
  # A launcher that an update restarted just as the demo was told to stop.
  if [ -n "$launcher_pid" ] && other="$(demo_launcher)"; then
    end_process "${other%% *}" 10
  fi
  # Apps outlive the launcher by design; the demo leaves nothing running behind it.
  engine status --json 2>/dev/null \
    | "$python" -c 'import json, sys
try:
    for row in json.load(sys.stdin).get("running", []): print(row["id"])
except (ValueError, AttributeError, KeyError, TypeError):
    pass' 2>/dev/null \
    | while read -r app; do
        engine stop "$app" --json >/dev/null 2>&1
      done
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap stop_all EXIT

# A signal ends the launcher (which ends the demo as it would by itself) or, before there is one, the
# demo at once; either way the cleanup above runs and the script ends with the signal's usual status.
on_signal() {
  stopping="$1"
  if [ -n "$launcher_pid" ]; then
    kill -TERM "$launcher_pid" 2>/dev/null || true
  else
    exit "$1"
  fi
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# The install layout the launcher runs from, made afresh from the build at every run so that a rebuilt
# launcher is the one the demo shows: DATA/kemroapp-quib/<version>/ (the program folder as a release
# carries it) and `current` pointing at it. Versions an earlier demo installed go. Beside it, the
# program folder of the next version, which the site offers as the update.
versions="$("$python" - "$build" "$layout" "$offered" "$here" <<'PY'
import os, shutil, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)   # Ctrl+C ends the step quietly; run.sh says the rest
build, layout, offered, repo = sys.argv[1:]
sys.path.insert(0, os.path.join(repo, "scripts"))
try:
    import release
    version = release.build_version(build)
    os.makedirs(layout, exist_ok=True)
    fresh = os.path.join(layout, ".demo-" + version)
    shutil.rmtree(fresh, ignore_errors=True)
    release.program_folder(build, fresh)
    for name in os.listdir(layout):
        path = os.path.join(layout, name)
        if path == fresh:
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    os.rename(fresh, os.path.join(layout, version))
    os.symlink(version, os.path.join(layout, "current"))
    shutil.rmtree(offered, ignore_errors=True)
    print(version, release.next_version_folder(build, os.path.join(layout, version), offered))
except (Exception, SystemExit) as e:
    words = str(e).removeprefix("release: ")
    sys.exit(f"run: the demo's install of the launcher could not be laid out in {layout}: {words}")
PY
)" || exit 1
read -r version next_version <<<"$versions"
program="$layout/current/$program_name"

mkdir -p "$logs"
# A new demo home has the Kemro on file: the engine's record of it, with its key, readable by this user
# only. Once the home exists it is left as the user made it, so a removed device.json stays removed and
# the launcher looks for the Kemro.
if [ ! -d "$demo_home/.kemroapps" ]; then
  mkdir -p "$demo_home/.kemroapps"
  (umask 077 && printf '{\n  "base": "http://127.0.0.1:%s/v1",\n  "key": "%s"\n}\n' "$device_port" "$device_key" \
     > "$demo_home/.kemroapps/device.json")
fi

"$python" "$here/standins/kemro_device.py" --port "$device_port" --key "$device_key" --churn 45 \
  >"$logs/device.log" 2>&1 &
pids+=($!)
# The feed offers the next version, signed with the build's test key, so that "Update and restart"
# installs it and restarts into it.
"$python" "$here/standins/quib_site.py" --port "$site_port" --feed-port "$feed_port" --feed-tls "$tls" \
  --update-program "$offered" --update-version "$next_version" --update-key "$update_key" \
  >"$logs/site.log" 2>&1 &
pids+=($!)

# Until both answer real requests: the catalogue at once, the feed once the site has packed and signed
# the update (a few seconds, more on a busy machine).
"$python" - "$logs" "${pids[0]}" "${pids[1]}" "$tls/ca.pem" "$site_port" "$device_port" "$feed_port" <<'PY' || exit 1
import json, os, signal, ssl, sys, time, urllib.request
signal.signal(signal.SIGINT, signal.SIG_DFL)
logs, device_pid, site_pid, ca, site_port, device_port, feed_port = sys.argv[1:]
DEADLINE = 240   # seconds; generous, for a machine that is busy with other work

def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True

def get(url, context=None):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=context))
    with opener.open(url, timeout=30) as answer:
        return json.loads(answer.read())

checks = [
    ("the Kemro stand-in", device_pid, "device.log", lambda: get(f"http://127.0.0.1:{device_port}/v1/info")["name"]),
    ("the quib site stand-in", site_pid, "site.log", lambda: get(f"http://127.0.0.1:{site_port}/catalog.json")["apps"]),
    ("the quib site stand-in's update feed", site_pid, "site.log",
     lambda: get(f"https://127.0.0.1:{feed_port}/launcher/latest.json",
                 ssl.create_default_context(cafile=ca))["version"]),
]
start = time.monotonic()
try:
    for what, pid, log, answer in checks:
        while True:
            if ended(pid):
                sys.exit(f"run: {what} stopped as it started; see {os.path.join(logs, log)}.")
            try:
                if answer():
                    break
            except (OSError, ValueError, KeyError, TypeError):
                pass
            if time.monotonic() - start > DEADLINE:
                sys.exit(f"run: {what} did not answer within {DEADLINE} seconds; see {os.path.join(logs, log)}.")
            time.sleep(0.2)
except Exception as e:
    sys.exit(f"run: the stand-ins could not be asked whether they are up: {e}")
PY

# A new demo home is laid out as if the launcher had looked at the catalogue once before, when Voice
# Notes was not in it yet, and Weather Desk had been planted at 1.0.0 then: the catalogue's cards show
# a New corner and an Update corner until the user opens that card and updates that app. The look is
# marked done only when it worked, so a run after one where it did not tries again.
first_look="$demo_home/.kemroapps/demo-first-look"
site="http://127.0.0.1:$site_port"
if [ ! -f "$first_look" ]; then
  if ! engine install weather-desk --yes --json >"$logs/demo-plant.log" 2>&1; then
    say "Weather Desk could not be planted ahead, so its card has no Update corner this time; see $logs/demo-plant.log. The next run tries again."
  elif "$python" - "$site" "$demo_home/.kemroapps/launcher.json" <<'PY'
import json, os, signal, sys, urllib.request
signal.signal(signal.SIGINT, signal.SIG_DFL)
site, path = sys.argv[1:]
try:
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    apps = json.load(opener.open(site + "/catalog.json", timeout=30))["apps"]
    seen = {app["id"]: app["version"].strip() for app in apps if app["id"] != "voice-notes"}
    settings = {"autostart": False, "quibOnPath": False, "manualBase": None, "openInBrowser": False,
                "seen": None, "dismissedUpdate": None}
    try:
        with open(path, encoding="utf-8") as f:
            kept = json.load(f)
        if isinstance(kept, dict):
            settings.update(kept)
    except (OSError, ValueError):
        pass
    settings["seen"] = dict(sorted(seen.items()))
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(json.dumps(settings, indent=2, ensure_ascii=False) + "\n")
    os.replace(path + ".tmp", path)
except Exception as e:
    sys.exit(f"run: the demo home's record of the catalogue could not be written to {path}: {e}")
PY
  then
    : >"$first_look"
  else
    say "Voice Notes may show no New corner this time. The next run tries again."
  fi
fi

# This run's catalogue has moved Weather Desk on.
"$python" - "$site" <<'PY' || exit 1
import json, signal, sys, urllib.request
signal.signal(signal.SIGINT, signal.SIG_DFL)
try:
    request = urllib.request.Request(sys.argv[1] + "/_control", data=json.dumps({"versions": {"weather-desk": "1.1.0"}}).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=30).read()
except Exception as e:
    sys.exit(f"run: the quib site stand-in did not take the demo's catalogue: {e}")
PY

echo "run: Kemro stand-in on http://127.0.0.1:$device_port/v1, quib site stand-in on $site" \
     "(its update feed, offering $next_version, on https://127.0.0.1:$feed_port)"
echo "run: starting the launcher $version from $layout with the home folder $demo_home"
# Everything the launcher writes stays in the demo's folders. Through XDG_DATA_HOME it finds its install
# layout (so its update goes there), and the web view's storage and its desktop entry go there too; the
# web view's cache goes to the cache folder, the login entry that "Start with the computer" writes to the
# configuration folder, and the tray's picture to the runtime folder. The user's session bus and Wayland
# display are found in the user's runtime folder when their variables do not name them in full, so they
# are named in full first. It trusts the feed's CA through QUIB_TEST_UPDATE_CA, which only test and demo
# builds read.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  fi
fi
mkdir -p "$demo_data/config" "$demo_data/cache"
mkdir -p -m 0700 "$demo_data/runtime"
export QUIB_LAUNCHER_HOME="$demo_home" XDG_DATA_HOME="$demo_data" XDG_CONFIG_HOME="$demo_data/config" \
       XDG_CACHE_HOME="$demo_data/cache" XDG_RUNTIME_DIR="$demo_data/runtime" QUIB_TEST_UPDATE_CA="$tls/ca.pem"
"$program" "$@" &
launcher_pid=$!
status=
until [ -n "$status" ]; do
  wait "$launcher_pid" 2>/dev/null && status=0 || status=$?
  # A signal that this script handles cuts the wait short; the launcher, told to end, is still ending.
  if [ "$status" -gt 128 ] && alive "$launcher_pid"; then
    status=
  fi
done

# An update restarts the launcher as the new version, whatever that is: the new one takes over before
# the one before it ends, and it is not this script's child. The demo goes on for as long as a launcher
# of its install runs on its home, and ends with the last one the user saw.
while [ -z "$stopping" ] && successor="$(demo_launcher)"; do
  launcher_pid="${successor%% *}"
  echo "run: the launcher restarted as version ${successor#* }; the demo goes on until it ends"
  while [ -z "$stopping" ] && alive "$launcher_pid"; do
    sleep 0.5 &
    sleeper=$!
    wait "$sleeper" 2>/dev/null || true
    sleeper=
  done
done
[ -n "$stopping" ] || echo "run: the launcher has ended; the demo stops its apps and both stand-ins"
exit "${stopping:-$status}"
