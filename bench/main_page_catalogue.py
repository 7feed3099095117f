"""The main page with a catalogue of 1,000 apps from the stand-in site (copies of one demo app, each
under its own id), the stand-in engine and a Kemro on file, beside the floor (the bare window of
launcher_start.py, showing the same page through a bridge that answers at once from answers recorded
from the launcher at the start of the run). Figures (target for the page's own work: under 100 ms):

  - boot, the page's own work: from the page's receipt of its first "quib_list" answer to the grid's
    tiles in the window painted, and, in runs of their own, to the whole grid of 1,000 tiles painted
    (the paint report that QUIB_BENCH_PAINT turns on, QUIB_BENCH_ANSWERED marking the receipt on the
    page's clock; the page draws the tiles in the window first, all in one go, and the rest after
    that first paint). The launcher's engine answers were asked at its start and wait for the page,
    the floor's come at once; from the receipt on, both pages do the same work, except that the
    floor's 1,000 manifests all arrive while it draws the rest of its grid;
  - start to the whole grid painted, the program started as a user starts it;
  - refresh: the launcher under WebDriver; before each refresh the site moves one app to a new
    version, so the grid has something to redraw; from the page's receipt of the "quib_list" answer
    to the redrawn grid painted. (Under WebDriver the page is drawn with WebKit's compositor; users'
    launchers draw it without.) No floor: the floor's answers are fixed, so a refresh brings it
    nothing to redraw.

Also the most threads and descriptors of each program while the page reads the 1,000 manifests.
Prints figures only; never fails on one. Run through bench/run.sh. QUIB_BENCH_APPS sets the size of
the catalogue, QUIB_BENCH_RUNS the runs of each part (default 5)."""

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
import urllib.request

import launcher_rig as rig

APPS = int(os.environ.get("QUIB_BENCH_APPS", "1000"))
RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "5"))


def big_catalogue(folder):
    """APPS copies of one demo app, each under its own id and name."""
    source = rig.REPO / "standins" / "catalog"
    folder.mkdir()
    (folder / "common").symlink_to(source / "common")
    manifest = json.loads((source / "weather-desk" / "manifest.json").read_text())
    for number in range(APPS):
        app = folder / f"bench-app-{number:04d}"
        app.mkdir()
        (app / "files").symlink_to(source / "weather-desk" / "files")
        manifest.update(name=f"Bench App {number:04d}", pitch=f"Bench app number {number}.")
        manifest["requires"]["ports"] = [20000 + number]
        (app / "manifest.json").write_text(json.dumps(manifest))


def home_with_kemro(folder, device_base):
    (folder / ".kemroapps").mkdir(parents=True)
    (folder / ".kemroapps" / "device.json").write_text(json.dumps({"base": device_base, "key": rig.DEVICE_KEY}))
    return folder


# The grid's first tile comes with every other tile in the window; its last, after the first paint.
IN_THE_WINDOW = "#catalog > *"
WHOLE_GRID = f"#catalog > :nth-child({APPS})"


def boot_once(command, home, drawn):
    """ms from the page's receipt of its first list to the element `drawn` selects painted, and from
    the start to that; the most threads and descriptors of the program until then and, after the
    whole grid, while the page reads the manifests; and what the program said on its error stream."""
    env = rig.launcher_environment(home, QUIB_BENCH_PAINT=1, QUIB_BENCH_DRAWN=drawn, QUIB_BENCH_ANSWERED="quib_list")
    said = tempfile.TemporaryFile(mode="w+")
    begun = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=said, text=True)
    lines = []

    def read():
        for line in process.stdout:
            lines.append(line.split())

    threading.Thread(target=read, daemon=True).start()
    seen = {}
    most_threads = most_fds = 0
    try:
        while "drawn" not in seen:
            if time.monotonic_ns() - begun > 120e9:
                raise SystemExit(f"{pathlib.Path(command[0]).name} did not draw the grid within two minutes")
            if process.poll() is not None:
                said.seek(0)
                raise SystemExit(f"{pathlib.Path(command[0]).name} ended before it drew the grid: {said.read()[-2000:]}")
            seen = {line[0]: int(line[1]) for line in list(lines) if len(line) == 2}
            most_threads = max(most_threads, rig.threads(process.pid))
            most_fds = max(most_fds, rig.descriptors(process.pid))
            time.sleep(0.01)
        # Threads and descriptors peak while the manifests are read, after the grid is first drawn.
        until = time.monotonic() + (15 if drawn == WHOLE_GRID else 0)
        while time.monotonic() < until:
            most_threads = max(most_threads, rig.threads(process.pid))
            most_fds = max(most_fds, rig.descriptors(process.pid))
            time.sleep(0.05)
    finally:
        rig.end_family(process)
        said.seek(0)
        errors = said.read()
        said.close()
    if "answered" not in seen:
        raise SystemExit(f"{pathlib.Path(command[0]).name} said nothing of the page's receipt of its list")
    return (seen["drawn"] - seen["answered"]) / 1e6, (seen["drawn"] - begun) / 1e6, most_threads, most_fds, errors


# Notes when each quib_list answer reaches the page, and when the grid, changed after it, has been
# painted (two frames after the change).
WATCH = """
const real = window.quibBridge;
window.bench = { listed: [], painted: [] };
window.quibBridge = {
  listen: real.listen,
  invoke(name, args) {
    const answer = real.invoke(name, args);
    if (name === 'quib_list') answer.then(() => window.bench.listed.push(performance.now()), () => {});
    return answer;
  },
};
new MutationObserver(() => {
  requestAnimationFrame(() => requestAnimationFrame(() => window.bench.painted.push(performance.now())));
}).observe(document.getElementById('catalog'), { childList: true, subtree: true, characterData: true, attributes: true });
"""


def refreshes(work, program, home):
    driven = rig.Driven(work, program, home)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        session = driven.session
        rig.wait_for(lambda: session.execute_script("return document.querySelectorAll('#catalog .tile-icon').length") >= APPS,
                     timeout=300, what="every manifest drawn")
        session.execute_script(WATCH)
        times = []
        for run in range(RUNS):
            request = urllib.request.Request(rig.SITE + "/_control", method="POST",
                                             data=json.dumps({"versions": {f"bench-app-{APPS // 2:04d}": f"2.0.{run}"}}).encode(),
                                             headers={"Content-Type": "application/json"})
            opener.open(request, timeout=10).read()
            session.execute_script("document.getElementById('catalog-retry').click();")

            def painted():
                bench = session.execute_script("return window.bench")
                if len(bench["listed"]) <= run:
                    return None
                after = [at for at in bench["painted"] if at >= bench["listed"][run]]
                return after[-1] - bench["listed"][run] if after else None

            rig.wait_for(painted, timeout=120, what="the grid redrawn")
            time.sleep(1)   # every change of this refresh painted; the last one counts
            times.append(painted())
        return times
    finally:
        driven.close()


def main():
    for binary in (rig.LAUNCHER, rig.FLOOR):
        if not binary.exists():
            sys.exit(f"{binary} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-catalogue-"))
    big_catalogue(work / "catalog")
    stand_ins = rig.StandIns(work, catalog=work / "catalog")
    try:
        program = rig.package(work / "package")
        answers_file = work / "answers.json"
        rig.record_answers(work, program, home_with_kemro(work / "record-home", stand_ins.device_base), answers_file)
        boots = {(name, part): [] for name in ("launcher", "floor") for part in ("window", "grid")}
        commands = {"launcher": [str(program)], "floor": [str(rig.FLOOR), str(answers_file)]}
        # Interleaved, so a slow moment of the machine falls on each alike.
        for run in range(RUNS):
            for part, drawn in (("window", IN_THE_WINDOW), ("grid", WHOLE_GRID)):
                for name, command in commands.items():
                    home = home_with_kemro(work / f"home-{name}-{part}-{run}", stand_ins.device_base)
                    boots[(name, part)].append(boot_once(command, home, drawn))
        redraws = refreshes(work, program, home_with_kemro(work / "home-driven", stand_ins.device_base))
    finally:
        stand_ins.close()
        shutil.rmtree(work, ignore_errors=True)
    unanswered = sorted({line.split(" ", 1)[1] for (name, _), runs in boots.items() if name == "floor"
                         for *_, said in runs for line in said.splitlines() if line.startswith("unanswered ")})
    if unanswered:
        print(f"  the floor was asked for what the recording does not hold: {', '.join(unanswered)}", file=sys.stderr)

    def most(name, index):
        return max(run[index] for run in boots[(name, "grid")])

    def beside(label, part, index, note):
        mine = [run[index] for run in boots[("launcher", part)]]
        its = [run[index] for run in boots[("floor", part)]]
        print(f"  {label}: launcher median {statistics.median(mine):.1f} ms (min {min(mine):.1f}, max {max(mine):.1f}), "
              f"floor {statistics.median(its):.1f} ms (min {min(its):.1f}, max {max(its):.1f}), "
              f"x{statistics.median(mine) / statistics.median(its):.2f}{note}")

    print(f"catalogue of {APPS} apps, {RUNS} runs of each, interleaved; load average {os.getloadavg()[0]:.1f}")
    beside("boot: the page's receipt of its list -> the tiles in the window painted", "window", 0,
           " (target under 100 ms)")
    beside(f"boot: the page's receipt of its list -> grid of {APPS} tiles painted", "grid", 0, "")
    beside(f"start -> grid of {APPS} tiles painted", "grid", 1, " (target x1.05 at most)")
    print(f"  refresh, one app changed: quib_list's answer -> grid painted: median {statistics.median(redraws):.1f} ms, "
          f"min {min(redraws):.1f}, max {max(redraws):.1f} (target under 100 ms); no floor: the floor's answers are "
          f"fixed, so a refresh brings it nothing to redraw")
    for label, index in (("threads", 2), ("open descriptors", 3)):
        print(f"  {label} at most while the page reads the {APPS} manifests: launcher {most('launcher', index)}, "
              f"floor {most('floor', index)}, launcher - floor {most('launcher', index) - most('floor', index):+d}")


if __name__ == "__main__":
    rig.answer_help(__doc__)
    main()
