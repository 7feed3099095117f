"""Start-up, memory and hand-off of the real launcher on the demo catalogue (the stand-in engine, site
and Kemro, a home laid out as the demo's), against the floor: a bare GTK window with one web view
showing the same main page with the same data, drawn as the launcher draws it, through a bridge of
its own that answers at once from answers recorded from this launcher at the start of the run; and the
same floor with all of WebKit's defaults, which shows what the launcher's view settings save.

Interleaved runs of all three (so a slow moment of the machine falls on each alike), each on a fresh
copy of the same home:
  - start to the main page's frame painted, and to the catalogue grid painted, from the paint report
    that QUIB_BENCH_PAINT turns on;
  - PSS summed over the program and its WebKit processes 10 s after its start (the launcher's model
    watch child is the engine's, not the launcher's, and is left out);
  - then, with one launcher running as on a desktop, how long a second start takes to hand its link
    over and end.
Prints medians and ratios; never fails on a figure.

Run through bench/run.sh (a network namespace of its own, a virtual display and a session bus).
QUIB_BENCH_RUNS sets the number of runs of each (default 7)."""

import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import launcher_rig as rig

RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "7"))
SETTLE_SECONDS = 10.0
# The catalogue grid counts as drawn once it holds its first tile.
GRID = "#catalog > *"

# The calls the main page makes while it boots, made again through the launcher's bridge with the
# same arguments the page gives them; each answer is kept as the floor will give it.
RECORD = r"""
const bridge = window.__QUIB__;
const answers = {};
async function ask(key, name, args) {
  try {
    answers[key] = { ok: true, value: await bridge.invoke(name, args || {}) };
  } catch (error) {
    answers[key] = { ok: false, error: error === undefined ? null : error };
  }
  return answers[key].ok ? answers[key].value : null;
}
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const known = (value) => typeof value === "string" && value !== "";
await ask("launcher_info", "launcher_info");
await ask("settings_read", "settings_read");
await ask("quib_account_status", "quib_account_status");
await ask("models_watch", "models_watch");
await ask("update_pending", "update_pending");
const list = await ask("quib_list", "quib_list");
await ask("quib_status", "quib_status");
await ask("device_current", "device_current");
const catalog = isObject(list) && Array.isArray(list.catalog) ? list.catalog.filter(isObject) : [];
const installed = isObject(list) && Array.isArray(list.installed) ? list.installed.filter(isObject) : [];
const planted = (id) => installed.find((row) => row.id === id);
await ask("catalog_marks", "catalog_marks", { rows: catalog.map((row) => ({
  id: row.id,
  version: known(row.version) ? row.version : null,
  installed: known(row.installed) ? row.installed : null,
  updateAvailable: planted(row.id) && known(planted(row.id).updateAvailable) ? planted(row.id).updateAvailable : null,
})) });
await ask("social_counts", "social_counts", { ids: catalog.map((row) => row.id) });
const manifests = {};
for (const row of catalog) manifests[row.id] = await ask("quib_manifest " + row.id, "quib_manifest", { id: row.id });
await ask("quib_models", "quib_models", { apps: installed.map((row) => {
  const manifest = manifests[row.id];
  const device = isObject(manifest) && isObject(manifest.requires) && isObject(manifest.requires.device) ? manifest.requires.device : {};
  const name = known(row.name) ? row.name : (isObject(manifest) && known(manifest.name) ? manifest.name : row.id);
  return { id: row.id, name, needs: Array.isArray(device.models) ? device.models : [], prefers: Array.isArray(device.prefers) ? device.prefers : [] };
}) });
answers.take_deep_link = { ok: true, value: null };
return answers;
"""


def record_answers(work, program, template, into):
    home = work / "record-home"
    shutil.copytree(template, home, symlinks=True)
    driven = rig.Driven(work, program, home)
    try:
        answers = driven.script(RECORD)
    finally:
        driven.close()
    if not isinstance(answers, dict) or "failed" in answers:
        raise SystemExit(f"the launcher's answers could not be recorded: {answers}")
    into.write_text(json.dumps(answers))
    return answers


def one_start(command, env, begun_into):
    """Seconds from the start to the painted frame and to the drawn grid, and the family's memory
    SETTLE_SECONDS after the start."""
    begun = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    begun_into.append(process)
    try:
        seen = {}
        while len(seen) < 2:
            line = process.stdout.readline()
            if not line:
                raise SystemExit(f"{pathlib.Path(command[0]).name} ended before it painted: "
                                 f"{process.stderr.read()[-2000:]}")
            parts = line.split()
            if len(parts) == 2 and parts[0] in ("painted", "drawn"):
                seen[parts[0]] = (int(parts[1]) - begun) / 1e9
        left = begun / 1e9 + SETTLE_SECONDS - time.monotonic()
        if left > 0:
            time.sleep(left)
        memory = rig.family_memory(process.pid)
        names = rig.thread_names(process.pid)
        return seen["painted"], seen["drawn"], memory, names
    finally:
        rig.end_family(process)
        # Anything the program said on its error stream (the floor names commands it could not answer).
        said = process.stderr.read()
        if "unanswered" in said:
            print("  the floor was asked for what the recording does not hold: " +
                  ", ".join(line.split(" ", 1)[1] for line in said.splitlines() if line.startswith("unanswered")),
                  file=sys.stderr)


def hand_offs(work, program, template):
    """Seconds each of RUNS second starts takes from its start to its end, with one launcher running."""
    home = work / "hand-off-home"
    shutil.copytree(template, home, symlinks=True)
    first = subprocess.Popen([str(program)], env=rig.launcher_environment(home, QUIB_BENCH_PAINT=1),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not first.stdout.readline().startswith("painted"):
            raise SystemExit("the first launcher never painted its page")
        time.sleep(2)
        times = []
        for n in range(RUNS):
            begun = time.monotonic()
            second = subprocess.Popen([str(program), "kemroquib://install/weather-desk"],
                                      env=rig.launcher_environment(home), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            # A plain wait: a wait with a time limit looks at the process at growing intervals and
            # would add up to 50 ms to what it measures.
            watchdog = threading.Timer(30, second.kill)
            watchdog.start()
            status = second.wait()
            ended = time.monotonic()
            watchdog.cancel()
            if status != 0:
                raise SystemExit(f"a second start ended with status {status}")
            times.append(ended - begun)
            time.sleep(0.5)
        if first.poll() is not None:
            raise SystemExit("the first launcher ended during the hand-offs")
        return times
    finally:
        rig.end_family(first)


def median(values):
    return statistics.median(values)


def main():
    for binary in (rig.LAUNCHER, rig.FLOOR):
        if not binary.exists():
            sys.exit(f"{binary} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-start-"))
    stand_ins = rig.StandIns(work)
    started = []
    try:
        program = rig.package(work / "package")
        template = work / "home"
        rig.demo_home(template, stand_ins.device_base)
        answers_file = work / "answers.json"
        record_answers(work, program, template, answers_file)

        commands = {
            "floor": [str(rig.FLOOR), str(answers_file)],
            "floor, WebKit defaults": [str(rig.FLOOR), str(answers_file), "--webkit-defaults"],
            "launcher": [str(program)],
        }
        results = {name: [] for name in commands}
        for run in range(RUNS):
            for name, command in commands.items():
                home = work / f"home-{len(started)}"
                shutil.copytree(template, home, symlinks=True)
                env = rig.launcher_environment(home, QUIB_BENCH_PAINT=1, QUIB_BENCH_DRAWN=GRID)
                results[name].append(one_start(command, env, started))
        times = hand_offs(work, program, template)
    finally:
        for process in started:
            if process.poll() is None:
                rig.end_family(process)
        stand_ins.close()
        shutil.rmtree(work, ignore_errors=True)

    def figure(name, index):
        return median([run[index] for run in results[name]])

    def memory(name, kind):
        return median([run[2].get(kind, (0, 0))[0] for run in results[name]]) / 1024

    def thread_count(name, kind):
        return median([run[2].get(kind, (0, 0))[1] for run in results[name]])

    print(f"launcher start on the demo catalogue, {RUNS} runs of each, interleaved (medians)")
    print(f"  {'':24s} {'painted':>9s} {'grid':>9s}   {'PSS total':>9s}  {'own':>7s} {'web':>7s} {'network':>7s}"
          f"   threads own/web/network")
    for name in results:
        print(f"  {name:24s} {figure(name, 0) * 1000:7.1f}ms {figure(name, 1) * 1000:7.1f}ms   "
              f"{memory(name, 'total'):7.1f}MiB {memory(name, 'own'):7.1f} {memory(name, 'web'):7.1f} "
              f"{memory(name, 'network'):7.1f}   {thread_count(name, 'own'):.0f}/{thread_count(name, 'web'):.0f}/"
              f"{thread_count(name, 'network'):.0f}")
    print("  (the floor draws the page as the launcher does; \"WebKit defaults\" is the same floor with all of WebKit's"
          " defaults)")
    print(f"  start to painted frame: launcher/floor {figure('launcher', 0) / figure('floor', 0):.2f} (target 1.10 at most)")
    print(f"  start to catalogue grid painted: launcher/floor {figure('launcher', 1) / figure('floor', 1):.2f}"
          f" (the launcher's waits for the engine's answers; the floor's come at once)")
    print(f"  memory {SETTLE_SECONDS:.0f} s after start: launcher/floor {memory('launcher', 'total') / memory('floor', 'total'):.2f}, "
          f"launcher - floor {memory('launcher', 'total') - memory('floor', 'total'):+.1f} MiB (target +20 MiB at most); "
          f"launcher - floor with WebKit defaults "
          f"{memory('launcher', 'total') - memory('floor, WebKit defaults', 'total'):+.1f} MiB")
    if os.environ.get("QUIB_BENCH_THREADS"):
        for name in results:
            print(f"  {name} threads by name (last run): {json.dumps(results[name][-1][3], sort_keys=True)}")
    print(f"  second start handing its link over: median {median(times) * 1000:.1f} ms, min {min(times) * 1000:.1f}, "
          f"max {max(times) * 1000:.1f} ({RUNS} runs; target under 120 ms)")


if __name__ == "__main__":
    main()
