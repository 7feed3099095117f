"""The launcher under bursts: a flood of model-watch changes, a huge one-line engine answer, floods
of a doctor run's error stream (empty lines, 1 KiB lines) and an answer past what a run reads, a flood
of install progress, and the commands the GTK thread answers itself given the largest input they
take. Each burst runs on a fresh launcher (the real program, under WebDriver as the other benchmarks
run it) on a throwaway home, with an engine of our own: a small interpreter script that answers as
the burst tells it and writes each run's arguments down.

For each burst it prints the engine runs the launcher started, the launcher's peak threads, open
descriptors, child processes and resident memory (sampled from /proc every ~50 ms) against its idle
figures, and the
worst round trip of `launcher_info`, which the page asks every ~50 ms all along. A burst that has not
settled after QUIB_BENCH_BURST_SECONDS (default 75) is cut, and says so. Prints figures only; exits
non-zero only when the launcher crashed or the rig itself broke.

Run through bench/run.sh bursts (a network namespace of its own, a virtual display, a session bus)."""

import contextlib
import json
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import threading
import time

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection

import launcher_rig as rig

sys.path.insert(0, str(rig.REPO / "tests" / "e2e"))
from quib_e2e import recording_opener  # noqa: E402
from tray_client import start_watcher  # noqa: E402

CUT_SECONDS = float(os.environ.get("QUIB_BENCH_BURST_SECONDS", "75"))
IDLE_SECONDS = 2.0
AFTER_SECONDS = 10.0
SAMPLE_SECONDS = 0.05
# A page that does not answer within this is reported as not answering, never waited on for ever.
RemoteConnection.set_timeout(15)

WATCH_LINES = 20_000
DOCTOR_BYTES = 1 << 30
# The error-stream floods of a doctor run: empty lines, then lines of 1 KiB; and an answer on standard
# output just past what a run reads. QUIB_BENCH_EMPTY_LINE_BYTES makes the first flood smaller.
EMPTY_LINE_BYTES = int(os.environ.get("QUIB_BENCH_EMPTY_LINE_BYTES", str(1 << 30)))
LONG_LINE_BYTES = 1 << 30
LONG_LINE = 1024
OVER_CAP_ANSWER_BYTES = 65 << 20
INSTALL_LINES = 300_000
LOG_BYTES = 200_000_000
SETTINGS_RECORD_BYTES = 7_900_000
SETTINGS_SAVES = 20
SNAPSHOT_MODELS = 100_000
NEEDS_APPS = 2_000
OPENED_LINKS = 20
OPENER_SECONDS = 2
STATUS_CALLS = 1_000
STATUS_SECONDS = 0.5
STATUS_DESCRIPTOR_LIMIT = 1024
WHOLE_TAILS = 20
RESIDENT_AFTER_SECONDS = 5
# The app the install and log bursts name; any app id does.
APP = "journal"

# The engine's interpreter as the launcher calls it: python3.11 -m quib.quib --no-update-check <verb>
# ... --json, HOME being the launcher home. Every run appends its arguments to $HOME/runs.log as it
# starts. The burst's sizes come from files the benchmark leaves in the home, so one script serves
# every burst; the big answers are streamed by head, tr and awk, never held by the script.
FAKE_ENGINE = r"""#!/bin/sh
shift 3
printf '%s\n' "$*" >> "$HOME/runs.log"
case "$1" in
models)
    if [ "$2" = --watch ]; then
        # Quiet until the benchmark leaves the number of change lines in watch-go (taken by one
        # watch only); then they all come at once, and the watch stays on as the real one does.
        while ! mv "$HOME/watch-go" "$HOME/watch-went.$$" 2>/dev/null; do sleep 0.2; done
        awk -v n="$(cat "$HOME/watch-went.$$")" 'BEGIN {
            split("loaded changed unloaded", events, " ")
            for (i = 1; i <= n; i++) {
                event = events[i % 3 + 1]
                state = event == "unloaded" ? "null" : "\"ready\""
                printf "{\"command\": \"models\", \"event\": \"%s\", \"id\": \"model-%d\", \"kind\": \"chat\", \"units\": %d, \"state\": %s, \"npu\": {\"total\": 64, \"used\": %d, \"available\": %d}}\n", event, i % 500, i % 8 + 1, state, i % 64, 64 - i % 64
            }
            fflush()
        }'
        exec sleep 3600
    fi
    cat "$HOME/models.json" 2>/dev/null ||
        echo '{"npu": {"total": 64, "used": 0, "available": 64}, "loaded": [], "downloaded": []}' ;;
status)
    # As long as $HOME/status-seconds says, so that a burst of them overlaps.
    [ -e "$HOME/status-seconds" ] && sleep "$(cat "$HOME/status-seconds")"
    echo '{"running": []}' ;;
list) echo '{"catalog": [], "installed": []}' ;;
doctor)
    if [ -e "$HOME/doctor-error-lines" ]; then
        # A reason first, then the flood, then a failed exit: the reason is the run's last words.
        echo "The doctor found the disk full." >&2
        if [ "$(cat "$HOME/doctor-line-length")" = 0 ]; then
            head -c "$(cat "$HOME/doctor-error-lines")" /dev/zero | tr '\0' '\n' >&2
        else
            yes "$(head -c "$(($(cat "$HOME/doctor-line-length") - 1))" /dev/zero | tr '\0' x)" |
                head -c "$(cat "$HOME/doctor-error-lines")" >&2
        fi
        exit 1
    elif [ -e "$HOME/doctor-answer-bytes" ]; then
        # One valid JSON answer of about that many bytes, spread over lines.
        printf '{"findings": ['
        yes '{"ok": true, "fix": null, "message": "fine"},' | head -c "$(cat "$HOME/doctor-answer-bytes")"
        printf '{"ok": true, "fix": null, "message": "fine"}]}\n'
    elif [ -e "$HOME/doctor-bytes" ]; then
        printf '{"findings": [{"ok": true, "fix": null, "message": "'
        head -c "$(cat "$HOME/doctor-bytes")" /dev/zero | tr '\0' x
        printf '"}]}\n'
    else
        echo '{"findings": []}'
    fi ;;
install|update)
    if [ -e "$HOME/install-lines" ]; then
        yes "Downloading 12.5 MB of Journal 1.0.0" | head -n "$(cat "$HOME/install-lines")" >&2
    fi
    echo "Ready. Journal 1.0.0 is planted." >&2
    echo '{"installed": true, "id": "journal", "version": "1.0.0"}' ;;
*) echo '{}' ;;
esac
"""

# Page side: `launcher_info` asked every ~50 ms from the page itself (so the round trip is what the
# page sees), counters for the events of interest, and commands started without waiting for them.
PAGE_SETUP = """
const bench = window.__bench = { worst: 0, polls: 0, failures: 0, pendingSince: null, stop: false,
  events: {}, calls: {} };
for (const name of ["models:change", "install:step", "apps:changed"]) {
  bench.events[name] = 0;
  window.__QUIB__.listen(name, () => { bench.events[name] += 1; });
}
(async () => {
  while (!bench.stop) {
    const began = performance.now();
    bench.pendingSince = began;
    try { await window.__QUIB__.invoke("launcher_info", {}); } catch (error) { bench.failures += 1; }
    bench.pendingSince = null;
    bench.worst = Math.max(bench.worst, performance.now() - began);
    bench.polls += 1;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
})();
"""

PAGE_FIGURES = """
const bench = window.__bench;
const pending = bench.pendingSince === null ? 0 : performance.now() - bench.pendingSince;
const figures = { worst: Math.max(bench.worst, pending), polls: bench.polls, failures: bench.failures,
  events: Object.assign({}, bench.events), calls: {} };
for (const [key, call] of Object.entries(bench.calls)) {
  figures.calls[key] = { state: call.state, ms: call.ms === undefined ? performance.now() - call.began : call.ms,
    error: call.error, note: call.note };
}
if (arguments[0]) { bench.worst = 0; bench.polls = 0; bench.failures = 0; }
return figures;
"""

# Starts `count` calls of a command, all at once or one after another, without waiting for them. The
# page allows no script made from text, so the big arguments are made here by name: `maker` with
# `size`, once before the first call ("link" is made per call).
PAGE_CALLS = """
const [key, command, args, count, together, maker, size] = arguments;
const bench = window.__bench;
const makers = {
  link: (index) => ({ url: "http://127.0.0.1:8080/page-" + index }),
  settings: () => ({ next: { autostart: false, quibOnPath: false,
    manualBase: "http://127.0.0.1:9/" + "a".repeat(size), openInBrowser: false, seen: {}, dismissedUpdate: null } }),
  needs: () => ({ apps: Array.from({ length: size }, (_, n) => ({ id: "app-" + n, name: "App " + n,
    needs: ["vision", "speech"], prefers: ["chat", "depth"] })) }),
};
const once = maker && maker !== "link" ? makers[maker]() : args;
const describe = (value) => {
  if (value === null) return "null";
  if (typeof value === "string") return value.length + " characters";
  if (value && Array.isArray(value.findings)) {
    return value.findings.map((finding) => String(finding.message).length + " characters").join(", ");
  }
  return typeof value;
};
const one = (index) => {
  const call = bench.calls[key + "#" + index] = { state: "pending", began: performance.now() };
  return window.__QUIB__.invoke(command, maker === "link" ? makers.link(index) : once).then(
    (value) => { call.ms = performance.now() - call.began; call.state = "ok"; call.note = describe(value); },
    (error) => { call.ms = performance.now() - call.began; call.state = "failed";
                 const said = error && typeof error === "object" && !(error instanceof Error) ? error : null;
                 call.error = (said ? JSON.stringify(said.message) : String(error)).slice(0, 160);
                 if (said && Array.isArray(said.commentary)) {
                   call.note = "commentary " + said.commentary.length + " lines, " +
                     said.commentary.reduce((sum, line) => sum + String(line).length, 0) + " characters";
                 } });
};
if (together) { for (let i = 0; i < count; i++) one(i); }
else { (async () => { for (let i = 0; i < count; i++) await one(i); })(); }
"""


class RigBroke(Exception):
    pass


def status_figures(pid):
    figures = {}
    with contextlib.suppress(OSError):
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            key, _, value = line.partition(":")
            if key in ("Threads", "VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0])
    figures["fds"] = rig.descriptors(pid)
    children = 0
    with contextlib.suppress(OSError):
        for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
            with contextlib.suppress(OSError):
                children += len((task / "children").read_text().split())
    figures["children"] = children
    return figures


class Sampler:
    """Samples the launcher's threads, descriptors and RSS every ~50 ms on a thread of its own."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = {"Threads": 0, "fds": 0, "children": 0, "VmRSS": 0}
        self.samples = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            figures = status_figures(self.pid)
            if "Threads" in figures:
                for key in self.peak:
                    self.peak[key] = max(self.peak[key], figures[key])
                self.samples += 1
            self.stopped.wait(SAMPLE_SECONDS)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.peak


def runs(home):
    log = home / "runs.log"
    return log.read_text().splitlines() if log.exists() else []


def verbs(lines):
    counted = {}
    for line in lines:
        verb = " ".join(word for word in line.split()[:2] if not word.startswith("--") or word == "--watch")
        counted[verb] = counted.get(verb, 0) + 1
    return ", ".join(f"{verb} {count}" for verb, count in sorted(counted.items(), key=lambda item: -item[1]))


class Launched:
    """A fresh launcher on the fake engine under WebDriver, its page booted and the bench helpers in."""

    def __init__(self, work, home, extra_env, descriptor_limit=None):
        self.work = work
        self.home = home
        package = work / "package"
        (package / "runtime" / "bin").mkdir(parents=True)
        rig.copy_program(package)
        fake = package / "runtime" / "bin" / "python3.11"
        fake.write_text(FAKE_ENGINE)
        fake.chmod(0o755)
        if (rig.BUILD / "icons").is_dir():
            shutil.copytree(rig.BUILD / "icons", package / "icons")
        self.driven = rig.Driven(work, package / rig.LAUNCHER.name, home, descriptor_limit=descriptor_limit, **extra_env)
        self.pid = self.driven.pid
        self.driven.session.execute_script(PAGE_SETUP)

    def figures(self, reset=False):
        try:
            return self.driven.session.execute_script(PAGE_FIGURES, reset)
        except Exception:  # noqa: BLE001 - a page that does not answer in time has no figures now
            return None

    def calls(self, key, command, args, count=1, together=True, maker=None, size=0):
        self.driven.session.execute_script(PAGE_CALLS, key, command, args, count, together, maker, size)

    def close(self):
        # The launcher and what it started go first, so the driver's quit has nothing to wait for.
        family = rig.descendants(self.pid) if rig.alive(self.pid) else []
        for pid in family:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self.driven.close()


def quiet_runs(home, quiet_for, longest):
    """Waits until no engine run has started for `quiet_for` seconds (at most `longest`)."""
    deadline = time.monotonic() + longest
    count, since = len(runs(home)), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = len(runs(home))
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet_for:
            return


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def run_burst(title, base, prepare, fire, settled, extra_env=None, notes=None, ready=None, after=False,
              descriptor_limit=None):
    """One burst on a fresh launcher; True unless the launcher crashed. With `after`, the launcher's RSS
    is read again AFTER_SECONDS after the burst settled, to show what it kept."""
    work = base / title.split()[0]
    home = work / "home"
    (home / ".kemroapps").mkdir(parents=True)
    (home / ".kemroapps" / "device.json").write_text(json.dumps({"base": "http://127.0.0.1:9", "key": "bench"}))
    extra_env = dict(extra_env(work) if extra_env else {})
    prepare(home)
    print(f"{title}", flush=True)
    launched = Launched(work, home, extra_env, descriptor_limit)
    pid = launched.pid
    try:
        # The page's reads at boot, then the idle figures over a short quiet while.
        quiet_runs(home, 1.5, 20)
        if ready:
            ready(launched)
            quiet_runs(home, 1.5, 20)
        idle_runs_before = len(runs(home))
        idle = Sampler(pid)
        time.sleep(IDLE_SECONDS)
        idle_peak = idle.stop()
        idle_runs = len(runs(home)) - idle_runs_before
        idle_page = launched.figures(reset=True) or {"worst": float("nan")}

        before = len(runs(home))
        hwm_before = status_figures(pid).get("VmHWM", 0)
        sampler = Sampler(pid)
        began = time.monotonic()
        fire(launched)
        cut = crashed = False
        last = None   # the last figures the page gave, and when
        silent_since = None   # when the page first gave no figures after its last ones
        while True:
            time.sleep(0.25)
            if not rig.alive(pid):
                crashed = True
                break
            if time.monotonic() - began > CUT_SECONDS:
                cut = True
                break
            asked = time.monotonic() - began
            page = launched.figures()
            if page is None:
                silent_since = silent_since if silent_since is not None else asked
            else:
                last, silent_since = (page, time.monotonic() - began), None
                if settled(launched, page):
                    break
        elapsed = time.monotonic() - began
        peak = sampler.stop()
        hwm = status_figures(pid).get("VmHWM", 0)
        page = None if crashed else launched.figures()
        started = runs(home)[before:]

        end = (f"the launcher CRASHED after {elapsed:.1f} s" if crashed else
               f"cut after {elapsed:.1f} s (not settled)" if cut else f"settled after {elapsed:.1f} s")
        print(f"  {end}")
        print(f"  engine runs started: {len(started)}" + (f" ({verbs(started)})" if started else "") +
              f"; idle: {idle_runs} in {IDLE_SECONDS:.0f} s")
        print(f"  peak threads: {peak['Threads']} (idle {idle_peak['Threads']}, {peak['Threads'] - idle_peak['Threads']:+d})")
        print(f"  peak open descriptors: {peak['fds']} (idle {idle_peak['fds']}, {peak['fds'] - idle_peak['fds']:+d})")
        print(f"  peak child processes: {peak['children']} (idle {idle_peak['children']}, "
              f"{peak['children'] - idle_peak['children']:+d})")
        print(f"  peak RSS: {mib(peak['VmRSS'])} (idle {mib(idle_peak['VmRSS'])}, "
              f"{(peak['VmRSS'] - idle_peak['VmRSS']) / 1024:+.1f} MiB); high-water mark {mib(hwm)} "
              f"(before the burst {mib(hwm_before)}); {sampler.samples} samples")
        if page is None:
            print(f"  worst launcher_info round trip: the page did not answer at the end "
                  f"({'the launcher is gone' if crashed else 'not within 15 s'}; idle {idle_page['worst']:.1f} ms)")
            if silent_since is not None:
                print(f"  the page gave no figures from {silent_since:.1f} s into the burst to its end at {elapsed:.1f} s "
                      "(each reading through WebDriver, from when it was asked, timed out)")
            if last is not None:
                page, when = last
                print(f"  the page's last figures, at {when:.1f} s: worst launcher_info round trip "
                      f"{page['worst']:.1f} ms over {page['polls']} polls (one then waiting counted as far as it had got)")
        else:
            print(f"  worst launcher_info round trip: {page['worst']:.1f} ms over {page['polls']} polls"
                  f"{', ' + str(page['failures']) + ' failed' if page['failures'] else ''} (idle {idle_page['worst']:.1f} ms)")
        if page is not None and notes:
            for line in notes(launched, page, home):
                print(f"  {line}")
        if after and not crashed:
            time.sleep(AFTER_SECONDS)
            kept = status_figures(pid).get("VmRSS", 0)
            print(f"  RSS {AFTER_SECONDS:.0f} s after the burst: {mib(kept)} "
                  f"({(kept - idle_peak['VmRSS']) / 1024:+.1f} MiB over idle)")
        sys.stdout.flush()
        return not crashed
    finally:
        launched.close()
        shutil.rmtree(work, ignore_errors=True)


# ---- The bursts ------------------------------------------------------------------------------------

def calls_summary(page, prefix):
    calls = [call for key, call in page["calls"].items() if key.startswith(prefix + "#")]
    states = {}
    for call in calls:
        states[call["state"]] = states.get(call["state"], 0) + 1
    times = sorted(call["ms"] for call in calls)
    line = (f"{len(calls)} {prefix} calls: " + ", ".join(f"{count} {state}" for state, count in states.items()) +
            (f"; each took {times[0]:.0f} to {times[-1]:.0f} ms" if times else ""))
    failed = next((call["error"] for call in calls if call["state"] == "failed"), None)
    notes = [call["note"] for call in calls if call.get("note")]
    if notes:
        line += f"; answer {notes[0]}"
    if failed:
        line += f"; first failure: {failed}"
    return line


def all_settled(prefix, count):
    def settled(_, page):
        calls = [call for key, call in page["calls"].items() if key.startswith(prefix + "#")]
        return len(calls) == count and all(call["state"] != "pending" for call in calls)
    return settled


def watch_burst(base):
    quiet = {"count": -1, "since": time.monotonic()}

    def fire(launched):
        rig.wait_for(lambda: any(line.startswith("models --watch") for line in runs(launched.home)), timeout=30,
                     what="the model watch")
        (launched.home / "watch-go.tmp").write_text(str(WATCH_LINES))
        (launched.home / "watch-go.tmp").rename(launched.home / "watch-go")

    def settled(launched, page):
        # Once the changes have reached the page and nothing new has started for 3 s.
        now = (len(runs(launched.home)), page["events"]["models:change"])
        if now != quiet["count"]:
            quiet["count"], quiet["since"] = now, time.monotonic()
            return False
        return now[1] > 0 and time.monotonic() - quiet["since"] >= 3

    def notes(launched, page, home):
        return [f"models:change events heard by the page: {page['events']['models:change']} of {WATCH_LINES} lines"]

    return run_burst(f"1 model watch: {WATCH_LINES:,} change lines at once", base, lambda home: None, fire, settled,
                     notes=notes)


def doctor_burst(base):
    def prepare(home):
        (home / "doctor-bytes").write_text(str(DOCTOR_BYTES))

    return run_burst("2 quib_doctor: the engine answers 1 GiB on one line", base, prepare,
                     lambda launched: launched.calls("quib_doctor", "quib_doctor", {}),
                     all_settled("quib_doctor", 1),
                     notes=lambda launched, page, home: [calls_summary(page, "quib_doctor")])


def error_flood_burst(base, name, total, line_length):
    def prepare(home):
        (home / "doctor-error-lines").write_text(str(total))
        (home / "doctor-line-length").write_text(str(line_length))

    shape = "empty lines" if line_length == 0 else f"{line_length // 1024} KiB lines"
    return run_burst(f"{name} quib_doctor: {total / (1 << 20):,.0f} MiB of {shape} on the error stream, then a failed exit",
                     base, prepare, lambda launched: launched.calls("quib_doctor", "quib_doctor", {}),
                     all_settled("quib_doctor", 1), notes=lambda launched, page, home: [calls_summary(page, "quib_doctor")],
                     after=True)


def over_cap_answer_burst(base):
    return run_burst(f"2d quib_doctor: {OVER_CAP_ANSWER_BYTES >> 20} MiB of valid JSON on standard output", base,
                     lambda home: (home / "doctor-answer-bytes").write_text(str(OVER_CAP_ANSWER_BYTES)),
                     lambda launched: launched.calls("quib_doctor", "quib_doctor", {}),
                     all_settled("quib_doctor", 1), notes=lambda launched, page, home: [calls_summary(page, "quib_doctor")],
                     after=True)


def install_burst(base):
    quiet = {"count": -1, "since": time.monotonic()}

    def prepare(home):
        (home / "install-lines").write_text(str(INSTALL_LINES))

    def settled(launched, page):
        if not all_settled("quib_install", 1)(launched, page):
            return False
        # The events still on their way after the answer are counted too.
        now = page["events"]["install:step"]
        if now != quiet["count"]:
            quiet["count"], quiet["since"] = now, time.monotonic()
            return False
        return time.monotonic() - quiet["since"] >= 2

    def notes(launched, page, home):
        return [calls_summary(page, "quib_install"),
                f"install:step events heard by the page: {page['events']['install:step']} of {INSTALL_LINES + 1} lines"]

    return run_burst(f"3 quib_install: {INSTALL_LINES:,} progress lines", base, prepare,
                     lambda launched: launched.calls("quib_install", "quib_install", {"id": APP}), settled, notes=notes)


def write_log(home):
    folder = home / "kemroapps" / APP
    folder.mkdir(parents=True)
    block = "".join(f"2025-01-01 12:00:{n % 60:02d} {APP}: request {n:07d} served in 12 ms, nothing to report\n"
                    for n in range(10_000)).encode()
    with open(folder / "quib.log", "wb") as log:
        written = 0
        while written < LOG_BYTES:
            piece = block[:LOG_BYTES - written]
            log.write(piece)
            written += len(piece)


def log_burst(base, lines, label):
    count = 5
    return run_burst(f"4{label} quib_log: a 200 MB app log, lines {lines}, {count} calls one after another", base,
                     write_log, lambda launched: launched.calls("quib_log", "quib_log", {"id": APP, "lines": lines},
                                                                count, together=False),
                     all_settled("quib_log", count), notes=lambda launched, page, home: [calls_summary(page, "quib_log")])


def status_burst(base):
    def prepare(home):
        (home / "status-seconds").write_text(str(STATUS_SECONDS))

    return run_burst(f"5 quib_status: {STATUS_CALLS:,} at once, each run {STATUS_SECONDS} s, at a descriptor limit of "
                     f"{STATUS_DESCRIPTOR_LIMIT:,} (soft and hard)", base, prepare,
                     lambda launched: launched.calls("quib_status", "quib_status", {}, STATUS_CALLS),
                     all_settled("quib_status", STATUS_CALLS),
                     notes=lambda launched, page, home: [calls_summary(page, "quib_status")],
                     descriptor_limit=STATUS_DESCRIPTOR_LIMIT)


def whole_tails_burst(base):
    def notes(launched, page, home):
        time.sleep(RESIDENT_AFTER_SECONDS)
        rss = status_figures(launched.pid).get("VmRSS", 0)
        return [calls_summary(page, "quib_log"), f"RSS {RESIDENT_AFTER_SECONDS} s after the last answer: {mib(rss)}"]

    return run_burst(f"6 quib_log: {WHOLE_TAILS} reads of a 200 MB log's whole tail (4 MiB) at once", base, write_log,
                     lambda launched: launched.calls("quib_log", "quib_log", {"id": APP, "lines": 100_000_000},
                                                     WHOLE_TAILS),
                     all_settled("quib_log", WHOLE_TAILS), notes=notes)


def settings_burst(base):
    # manualBase carries the bulk, so every save writes the whole record to launcher.json.
    rest = len(json.dumps({"autostart": False, "quibOnPath": False, "manualBase": "http://127.0.0.1:9/",
                           "openInBrowser": False, "seen": {}, "dismissedUpdate": None}))
    padding = SETTINGS_RECORD_BYTES - rest

    def notes(launched, page, home):
        saved = home / ".kemroapps" / "launcher.json"
        size = saved.stat().st_size if saved.exists() else 0
        return [calls_summary(page, "settings_write"), f"launcher.json now {size:,} bytes"]

    return run_burst(f"4c settings_write: {SETTINGS_SAVES} saves of a {SETTINGS_RECORD_BYTES / 1e6:.1f} MB record at once",
                     base, lambda home: None,
                     lambda launched: launched.calls("settings_write", "settings_write", None, SETTINGS_SAVES,
                                                    maker="settings", size=padding),
                     all_settled("settings_write", SETTINGS_SAVES), notes=notes)


def needs_burst(base):
    count = 5

    def prepare(home):
        kinds = ["vision", "speech", "embed", "depth", "translate"]
        loaded = [{"id": f"chat-{n}", "kind": "chat", "capability": None, "units": 1, "state": "ready"}
                  for n in range(1_000)]
        downloaded = [{"id": f"model-{n}", "kind": kinds[n % len(kinds)], "capability": None, "units": n % 40 + 1,
                       "state": None} for n in range(SNAPSHOT_MODELS - len(loaded))]
        (home / "models.json").write_text(json.dumps(
            {"npu": {"total": 64, "used": 48, "available": 16}, "loaded": loaded, "downloaded": downloaded}))

    def ready(launched):
        # The snapshot the launcher keeps comes from a models read; one is made and waited for first.
        answer = launched.driven.script("return await window.__QUIB__.invoke('quib_models', { apps: [] })"
                                        ".then(() => 'ok', (error) => 'failed: ' + JSON.stringify(error));")
        if answer != "ok":
            raise RigBroke(f"the models read for the snapshot did not answer: {answer}")

    def fire(launched):
        launched.calls("app_needs", "app_needs", None, count, together=False, maker="needs", size=NEEDS_APPS)

    return run_burst(f"4d app_needs: a {SNAPSHOT_MODELS:,}-model snapshot, {NEEDS_APPS:,} apps, {count} calls one after another",
                     base, prepare, fire, all_settled("app_needs", count), ready=ready,
                     notes=lambda launched, page, home: [calls_summary(page, "app_needs")])


def opener_burst(base):
    recorded = {}

    def extra_env(work):
        env, record = recording_opener(work / "desktop")
        # The desktop's opener is slow: it answers only after a while, then writes the address down.
        script = work / "desktop" / "record-url.sh"
        script.write_text(f'#!/bin/sh\nsleep {OPENER_SECONDS}\nprintf "%s\\n" "$1" >> "{record}"\n')
        recorded["file"] = record
        return env

    def opened():
        return len(recorded["file"].read_text().splitlines()) if recorded["file"].exists() else 0

    def settled(launched, page):
        return all_settled("open_external", OPENED_LINKS)(launched, page) and opened() == OPENED_LINKS

    return run_burst(f"4e open_external: {OPENED_LINKS} links at once, the opener takes {OPENER_SECONDS} s each", base,
                     lambda home: None, lambda launched: launched.calls("open_external", "open_external", None, OPENED_LINKS,
                                                                          maker="link"),
                     settled, extra_env=extra_env,
                     notes=lambda launched, page, home: [calls_summary(page, "open_external"),
                                                         f"addresses the opener recorded: {opened()} of {OPENED_LINKS}"])


def main():
    if not rig.LAUNCHER.exists():
        sys.exit(f"{rig.LAUNCHER} is not built")
    base = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-bursts-"))
    watcher = start_watcher(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    print(f"launcher bursts: each on a fresh launcher, cut after {CUT_SECONDS:.0f} s; idle figures over "
          f"{IDLE_SECONDS:.0f} s before each burst; /proc sampled every {SAMPLE_SECONDS * 1000:.0f} ms, "
          "launcher_info asked by the page every 50 ms", flush=True)
    bursts = {"1": watch_burst, "2": doctor_burst,
              "2b": lambda b: error_flood_burst(b, "2b", EMPTY_LINE_BYTES, 0),
              "2c": lambda b: error_flood_burst(b, "2c", LONG_LINE_BYTES, LONG_LINE), "2d": over_cap_answer_burst,
              "3": install_burst, "4a": lambda b: log_burst(b, 60, "a"),
              "4b": lambda b: log_burst(b, 100_000_000, "b"), "4c": settings_burst, "4d": needs_burst,
              "4e": opener_burst, "5": status_burst, "6": whole_tails_burst}
    # QUIB_BENCH_BURSTS=4d,4e replays only the bursts it names.
    chosen = [name.strip() for name in os.environ.get("QUIB_BENCH_BURSTS", "").split(",") if name.strip()]
    unknown = [name for name in chosen if name not in bursts]
    if unknown:
        sys.exit(f"no burst named {', '.join(unknown)}; the bursts are {', '.join(bursts)}")
    bursts = [bursts[name] for name in chosen] if chosen else list(bursts.values())
    crashed = broke = 0
    try:
        for burst in bursts:
            try:
                if not burst(base):
                    crashed += 1
            except (RigBroke, SystemExit, WebDriverException, OSError) as error:
                print(f"  the rig broke: {str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__}",
                      flush=True)
                broke += 1
    finally:
        watcher.kill()
        watcher.wait()
        shutil.rmtree(base, ignore_errors=True)
    if crashed or broke:
        print(f"{crashed} launcher crash(es), {broke} broken burst(s)")
        sys.exit(1)


if __name__ == "__main__":
    main()
