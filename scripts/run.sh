#!/usr/bin/env bash
# The README's run command. Installs what is missing, builds the demo launcher (build/demo), starts our
# own Kemro and quib site on 127.0.0.1 (the site on 47811, where the demo build looks for it), then the
# launcher on a demo home folder (build/demo-home), which starts with a Kemro already on file. When the launcher
# exits, the demo apps it started and both stand-ins are stopped. Arguments are passed to the launcher.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$here/scripts/setup.sh"
"$here/scripts/build.sh" demo

build="$here/build/demo"
launcher="$build/kemroapp-quib-launcher"
runtime_python="$build/runtime/bin/python3.11"
# Debian's interpreter by its full path: a python3.11 shim earlier on PATH may lack what we expect.
python=/usr/bin/python3.11
site_port=47811
device_port=47812
device_key=kemro-demo-key
demo_home="${QUIB_DEMO_HOME:-$here/build/demo-home}"
logs="$build/standin-logs"

if [ ! -x "$launcher" ]; then
  echo "run: the build did not make $launcher." >&2
  exit 1
fi
for port in "$site_port" "$device_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run: port $port on 127.0.0.1 is taken (is another demo still running?). Stop it and run again." >&2
    exit 1
  fi
done

# The demo never provokes faults.
unset QUIB_STANDIN_FAULT QUIB_STANDIN_SITE QUIB_STANDIN_DEVICES

# A new demo home is laid out as if the launcher had looked at the catalogue once before, when Voice
# Notes was not in it yet, and Weather Desk had been planted at 1.0.0 then: the catalogue's cards
# show a New corner and an Update corner until the user opens that card and updates that app.
first_look_done=1
[ -f "$demo_home/.kemroapps/launcher.json" ] || first_look_done=0

mkdir -p "$demo_home/.kemroapps" "$logs"
if [ "$first_look_done" = 0 ] && [ ! -f "$demo_home/.kemroapps/device.json" ]; then
  # A new demo home has the Kemro on file: the engine's record of it, with its key, readable by this
  # user only. Once the home exists it is left as the user made it, so a removed device.json stays
  # removed and the launcher looks for the Kemro.
  (umask 077 && printf '{\n  "base": "http://127.0.0.1:%s/v1",\n  "key": "%s"\n}\n' "$device_port" "$device_key" \
     > "$demo_home/.kemroapps/device.json")
fi

pids=()
stop_all() {
  if [ -x "$runtime_python" ]; then
    # Apps outlive the launcher by design; the demo leaves nothing running behind it.
    HOME="$demo_home" "$runtime_python" -m quib.quib --no-update-check status --json 2>/dev/null \
      | "$python" -c 'import json, sys
for row in json.load(sys.stdin).get("running", []): print(row["id"])' 2>/dev/null \
      | while read -r app; do
          HOME="$demo_home" "$runtime_python" -m quib.quib --no-update-check stop "$app" --json >/dev/null 2>&1 || true
        done
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

"$python" "$here/standins/kemro_device.py" --port "$device_port" --key "$device_key" --churn 45 \
  >"$logs/device.log" 2>&1 &
pids+=($!)
# The feed offers 0.1.6 signed with the build's test key; its archive carries this very launcher, so
# trying the update in the demo restarts the same program instead of replacing it with something else.
site_args=(--port "$site_port" --update-payload "$launcher")
if [ -f "$build/keys/test-update.key" ]; then
  site_args+=(--update-key "$build/keys/test-update.key")
fi
"$python" "$here/standins/quib_site.py" "${site_args[@]}" >"$logs/site.log" 2>&1 &
pids+=($!)

for port in "$site_port" "$device_port"; do
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run: a stand-in did not come up on port $port; see $logs." >&2
    exit 1
  fi
done

site="http://127.0.0.1:$site_port"
if [ "$first_look_done" = 0 ]; then
  HOME="$demo_home" "$runtime_python" -m quib.quib --no-update-check install weather-desk --yes --json \
    >"$logs/demo-plant.log" 2>&1 || echo "run: Weather Desk could not be planted ahead; see $logs/demo-plant.log." >&2
  "$python" - "$site" "$demo_home/.kemroapps/launcher.json" <<'PY'
import json, sys, urllib.request
site, path = sys.argv[1:]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
apps = json.load(opener.open(site + "/catalog.json", timeout=10))["apps"]
seen = {app["id"]: app["version"].strip() for app in apps if app["id"] != "voice-notes"}
settings = {"autostart": False, "quibOnPath": False, "manualBase": None, "openInBrowser": False,
            "seen": dict(sorted(seen.items())), "dismissedUpdate": None}
with open(path, "w", encoding="utf-8") as f:
    f.write(json.dumps(settings, indent=2, ensure_ascii=False) + "\n")
PY
fi
# This run's catalogue has moved Weather Desk on.
"$python" - "$site" <<'PY'
import json, sys, urllib.request
request = urllib.request.Request(sys.argv[1] + "/_control", data=json.dumps({"versions": {"weather-desk": "1.1.0"}}).encode(),
                                 method="POST", headers={"Content-Type": "application/json"})
urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=10).read()
PY

echo "run: Kemro stand-in on http://127.0.0.1:$device_port/v1, quib site stand-in on http://127.0.0.1:$site_port"
echo "run: starting the launcher with the home folder $demo_home"
QUIB_LAUNCHER_HOME="$demo_home" "$launcher" "$@"
