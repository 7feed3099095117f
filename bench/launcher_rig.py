"""What the launcher benchmarks share: the build's programs, the stand-in site and Kemro, the demo
home, process families and what they hold (PSS, unique pages, RSS, threads, descriptors), and ending
what a benchmark started, by process id.

The stand-in site listens on the fixed port the test build looks at (127.0.0.1:47811), so the
benchmarks run in a network namespace of their own (bench/run.sh makes one)."""

import array
import contextlib
import ctypes
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

REPO = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", REPO / "build" / "test"))
LAUNCHER = BUILD / "kemroapp-quib-launcher"
# The windowed part, which the program loads from its own folder when it runs the launcher.
WINDOWED = BUILD / "libkemroapp-quib-windowed.so"
FLOOR = BUILD / "quib-bench-floor"
RUNTIME = BUILD / "runtime"
SITE_PORT = 47811
SITE = f"http://127.0.0.1:{SITE_PORT}"
DEVICE_KEY = "kemro-bench-key"
# Debian's interpreter by its full path, for the stand-ins (plain standard library).
PYTHON = "/usr/bin/python3.11" if os.path.exists("/usr/bin/python3.11") else sys.executable


def answer_help(description):
    """-h or --help among a benchmark's arguments: prints its description, which says how it is run,
    and ends it there, before it has started anything."""
    if {"-h", "--help"} & set(sys.argv[1:]):
        print(description.strip())
        sys.exit(0)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, timeout=60.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while not (value := predicate()):
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.05)
    return value


def listening(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
        return True
    return False


# ---- Processes -------------------------------------------------------------------------------------

def _stat_fields(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return None


def alive(pid):
    fields = _stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def children(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit() and (fields := _stat_fields(entry.name)) and int(fields[1]) == pid:
            found.append(int(entry.name))
    return found


def descendants(pid):
    """The process and everything below it."""
    found, frontier = [pid], [pid]
    while frontier:
        below = children(frontier.pop())
        found += below
        frontier += below
    return found


def program(pid):
    with contextlib.suppress(OSError):
        return os.readlink(f"/proc/{pid}/exe")
    return ""


def command_line(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    return ""


def webkit_children(pid):
    """WebKit's own processes started by `pid` (its web and network processes), by kind."""
    found = {}
    for child in children(pid):
        name = pathlib.Path(program(child)).name
        if name.startswith("WebKit") and name.endswith("Process"):
            found.setdefault(name.removeprefix("WebKit").removesuffix("Process").lower(), []).append(child)
    return found


def pss_kib(pid):
    with contextlib.suppress(OSError):
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def status_value(pid, key):
    with contextlib.suppress(OSError):
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def threads(pid):
    return status_value(pid, "Threads")


def rss_kib(pid):
    return status_value(pid, "VmRSS")


def descriptors(pid):
    with contextlib.suppress(OSError):
        return len(os.listdir(f"/proc/{pid}/fd"))
    return 0


def thread_names(pid):
    """How many threads of each name the process has."""
    names = {}
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError):
                name = pathlib.Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()
                names[name] = names.get(name, 0) + 1
    return names


# ---- Memory of a process tree ----------------------------------------------------------------------
#
# Two figures for a program and every process it started (its whole tree): PSS summed over the tree,
# which splits each shared page among all the processes that map it, the tree's or not, and so moves
# with whatever else runs (other WebKit programs above all); and the tree's unique pages, each
# physical page any process of the tree maps counted once (from /proc/PID/pagemap, whose frame
# numbers only root sees), which does not.

PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
# The kinds of process in a tree: the program itself, WebKit's web and network processes, the model
# watch (the engine child the launcher keeps running), the run keeper (the launcher's own program,
# started to end a killed launcher's runs) and anything else (engine runs, helpers).
KINDS = ("ui", "web", "network", "watch", "keeper", "other")
_PRESENT = 1 << 63
_SWAPPED = 1 << 62
_FRAME = (1 << 55) - 1      # bits 0-54: a present page's frame number, or a swapped page's swap entry
_SWAP_KEY = 1 << 56         # sets the keys of swapped pages apart from frame numbers
_PAGEMAP_CHUNK = 1 << 20    # bytes of pagemap read at once: 128 Ki pages
# 1 for each value of an entry's top byte with the present or the swapped bit set.
_HELD = bytes(1 if byte & ((_PRESENT | _SWAPPED) >> 56) else 0 for byte in range(256))


def kind_of(root, pid):
    if pid == root:
        return "ui"
    name = pathlib.Path(program(pid)).name
    if name == "WebKitWebProcess":
        return "web"
    if name == "WebKitNetworkProcess":
        return "network"
    line = command_line(pid)
    if "quib.quib" in line and " models --watch " in line:
        return "watch"
    if " --keep-runs-of-launcher" in line:
        return "keeper"
    return "other"


def what_it_is(pid):
    """A short name for a process: the engine's verb for an engine run, else its program's name."""
    line = command_line(pid)
    if "quib.quib" in line and "--no-update-check" in line:
        return "engine " + " ".join(line.split("--no-update-check", 1)[1].split()[:1])
    return pathlib.Path(program(pid)).name or "?"


def _mappings(pid):
    """The mappings of `pid`, in address order: for each, its first page, its page count, its
    permissions, what it maps (a path, "[heap]" and the like, or "" for anonymous memory), the KiB it
    holds in memory or in swap, and its PSS in KiB."""
    areas, area = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                if area:
                    areas.append(area)
                fields = line.split(None, 5)
                start, end = (int(edge, 16) for edge in head.split("-"))
                area = {"first": start // (PAGE_KIB * 1024), "count": (end - start) // (PAGE_KIB * 1024),
                        "perms": fields[1], "path": fields[5].strip() if len(fields) > 5 else "", "held": 0,
                        "pss": 0}
            elif head in ("Rss:", "Swap:"):
                area["held"] += int(line.split()[1])
            elif head == "Pss:":
                area["pss"] = int(line.split()[1])
    if area:
        areas.append(area)
    return areas


def mapped_areas(pid):
    """Each mapping of `pid` (_mappings) with the pages it holds: the frame number of each one in
    memory and the swap entry of each one swapped out (set apart by _SWAP_KEY). Empty when the
    process is gone."""
    found = []
    with contextlib.suppress(FileNotFoundError, ProcessLookupError):
        areas = _mappings(pid)
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        try:
            for area in areas:
                keys = set()
                if not area["held"]:
                    found.append((area, keys))
                    continue
                offset, end = area["first"] * 8, (area["first"] + area["count"]) * 8
                while offset < end:
                    data = os.pread(fd, min(_PAGEMAP_CHUNK, end - offset), offset)
                    if not data:
                        break
                    offset += len(data)
                    # Most of a large mapping is often not in memory: the entries held are found
                    # by their top bytes (the present and swapped bits), not one by one.
                    held = data[7::8].translate(_HELD)
                    at = held.find(1)
                    if at < 0:
                        continue
                    entries = array.array("Q", data)
                    while at >= 0:
                        entry = entries[at]
                        keys.add(entry & _FRAME if entry & _PRESENT else _SWAP_KEY | (entry & _FRAME))
                        at = held.find(1, at + 1)
                found.append((area, keys))
        finally:
            os.close(fd)
    return found


def mapped_pages(pid):
    """The pages `pid` maps (mapped_areas), all together."""
    return set().union(*(keys for _, keys in mapped_areas(pid)))


# Libraries by what they are for, each a group of file-name beginnings. A library in none of them is
# counted as "other libraries".
LIBRARY_GROUPS = (
    ("WebKit", ("libwebkit2gtk", "libjavascriptcoregtk")),
    ("TLS and HTTP", ("libgnutls", "libnettle", "libhogweed", "libgmp", "libtasn1", "libp11-kit", "libcurl",
                      "libnghttp2", "libssh2", "librtmp", "libpsl", "libidn2", "libunistring", "libssl", "libcrypto",
                      "libgcrypt", "libgpg-error", "libldap", "liblber", "libsasl2", "libkrb5", "libgssapi",
                      "libk5crypto", "libkeyutils", "libcom_err", "libbrotli", "libsoup")),
    ("GTK, GDK, Cairo, Pango, fonts", ("libgtk", "libgdk", "libatk", "libatspi", "libcairo", "libpango", "libharfbuzz",
                                        "libfontconfig", "libfreetype", "libpixman", "libepoxy", "libfribidi",
                                        "libthai", "libdatrie", "libgraphite2", "libpng", "libjpeg", "libtiff",
                                        "libwebp", "libX", "libxcb", "libxkbcommon", "libwayland")),
    ("GLib and GIO", ("libglib-", "libgio-", "libgobject-", "libgmodule-", "libgthread-", "libffi", "libpcre2",
                      "libmount", "libblkid", "libselinux", "libdbus")),
    ("tray", ("libayatana", "libdbusmenu", "libappindicator", "libindicator")),
    ("GL and graphics drivers", ("libEGL", "libGL", "libGLX", "libGLdispatch", "libgbm", "libdrm", "libglapi",
                                 "libLLVM", "libgallium", "libvulkan", "libsensors", "libelf", "libz3")),
    ("the program's own", ("libkemroapp-quib-windowed", "kemroapp-quib-launcher", "quib-bench-floor")),
    ("C and C++ runtime", ("libc.so", "libc-", "libm.so", "libstdc++", "libgcc_s", "ld-linux", "libpthread",
                           "libdl", "librt")),
)


def mapping_kind(area, before):
    """What the mapping `area` of a process holds, `before` being the mapping just below it (or None):
    a library by its group (LIBRARY_GROUPS), "other libraries", "heap", "stacks", "anonymous" or
    "other files". A thread's stack is anonymous memory right above its guard (a small mapping that
    may not be touched); memory the allocator takes for its arenas lies the other way round."""
    path = area["path"]
    if path == "[heap]":
        return "heap"
    if path == "[stack]":
        return "stacks"
    if path.startswith("["):
        return "the kernel's ([vdso], [vvar])"
    if not path:
        guarded = (before is not None and not before["path"] and before["perms"].startswith("---")
                   and before["first"] + before["count"] == area["first"] and before["count"] * PAGE_KIB <= 1024)
        return "stacks" if guarded else "anonymous"
    name = pathlib.Path(path.removesuffix(" (deleted)")).name
    if ".so" not in name and name not in ("kemroapp-quib-launcher", "quib-bench-floor"):
        return "other files"
    return next((group for group, starts in LIBRARY_GROUPS if name.startswith(starts)), "other libraries")


def frames_visible():
    """Whether this process may read frame numbers from pagemap (root with CAP_SYS_ADMIN)."""
    # Without it every page in memory reads as frame 0.
    return any(key and not key & _SWAP_KEY for key in mapped_pages(os.getpid()))


def by_mapping_kind(areas, only=None):
    """{kind of mapping (mapping_kind): {"pss": KiB, "pages": KiB}} of one process's mapped_areas;
    "pages" counts the pages in `only` (all its pages when None), each page once."""
    figures = {}
    counted = set()
    for at, (area, keys) in enumerate(areas):
        kind = mapping_kind(area, areas[at - 1][0] if at else None)
        mine = (keys if only is None else keys & only) - counted
        counted |= mine
        figure = figures.setdefault(kind, {"pss": 0, "pages": 0})
        figure["pss"] += area["pss"]
        figure["pages"] += len(mine) * PAGE_KIB
    return figures


def tree_memory(root, pages=True):
    """What the tree under `root` (the process and everything below it) holds now, by kind (KINDS):
      "processes": {kind: [what each is]}, "threads": {kind: count}, "pss": {kind: KiB};
    and with `pages`, its unique pages: "unique": KiB of every page of the tree counted once,
    "alone": {kind: KiB of the pages only that kind's processes map}, "shared": KiB of the pages
    processes of more than one kind map ("alone" and "shared" add up to "unique"), and
    "ui_mappings": the program's own process by kind of mapping (by_mapping_kind; its "pages" are
    those of its "alone")."""
    tree = descendants(root)
    kinds = {pid: kind_of(root, pid) for pid in tree}
    figures = {"processes": {kind: [] for kind in KINDS}, "threads": dict.fromkeys(KINDS, 0),
               "pss": dict.fromkeys(KINDS, 0)}
    # PSS first and all at once, the quicker reading: the pages of all processes take a while.
    for pid in tree:
        figures["processes"][kinds[pid]].append(what_it_is(pid))
        figures["threads"][kinds[pid]] += threads(pid)
        figures["pss"][kinds[pid]] += pss_kib(pid)
    if pages:
        by_kind = {kind: set() for kind in KINDS}
        ui_areas = []
        for pid in tree:
            areas = mapped_areas(pid)
            if pid == root:
                ui_areas = areas
            by_kind[kinds[pid]] |= set().union(*(keys for _, keys in areas))
        every = set().union(*by_kind.values())
        figures["unique"] = len(every) * PAGE_KIB
        alone = {kind: mine.difference(*(other for name, other in by_kind.items() if name != kind))
                 for kind, mine in by_kind.items()}
        figures["alone"] = {kind: len(pages_of) * PAGE_KIB for kind, pages_of in alone.items()}
        figures["shared"] = figures["unique"] - sum(figures["alone"].values())
        # The program's own process by kind of mapping: its PSS, and the pages no other process of
        # the tree maps.
        figures["ui_mappings"] = by_mapping_kind(ui_areas, alone["ui"])
    return figures


def end_family(process, family=None):
    """Ends a process we started and everything it started (by their ids), and reaps it."""
    family = family if family is not None else descendants(process.pid)
    for pid in family:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 5
    for pid in family[1:]:
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


# ---- Closing a window as a desktop does ------------------------------------------------------------
#
# A window manager closes a window by sending it WM_DELETE_WINDOW; with no window manager on the
# virtual display, the benchmark sends it itself, through Xlib (ctypes, no package needed).

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(pid, title):
    """Asks the top-level window of process `pid` titled `title` to close, as its close button would.
    False when the process has no such window."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display to close a window on")
    try:
        pid_atom = x.XInternAtom(display, b"_NET_WM_PID", False)
        root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        found = ctypes.POINTER(ctypes.c_ulong)()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(found), ctypes.byref(count))
        windows = [found[i] for i in range(count.value)]
        if found:
            x.XFree(found)
        for window in windows:
            kind, size, items, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            x.XGetWindowProperty(display, window, pid_atom, 0, 1, False, 6, ctypes.byref(kind), ctypes.byref(size),
                                 ctypes.byref(items), ctypes.byref(left), ctypes.byref(data))
            owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if data.value and items.value else None
            if data.value:
                x.XFree(data)
            name = ctypes.c_char_p()
            x.XFetchName(display, window, ctypes.byref(name))
            named = name.value.decode(errors="replace") if name.value else None
            if name.value:
                x.XFree(ctypes.cast(name, ctypes.c_void_p))
            if owner != pid or named != title:
                continue
            event = _Event()
            event.message.type = 33     # ClientMessage
            event.message.window = window
            event.message.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", False)
            event.message.format = 32
            event.message.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", False)
            x.XSendEvent(display, window, False, 0, ctypes.byref(event))
            x.XFlush(display)
            return True
        return False
    finally:
        x.XCloseDisplay(display)


# ---- The stand-ins and the demo home ---------------------------------------------------------------

class StandIns:
    """The stand-in site on SITE_PORT serving `catalog` (the demo catalogue when none), with Weather
    Desk moved on to 1.1.0 as in the demo, and a stand-in Kemro on a free port."""

    def __init__(self, folder, catalog=None, churn=None):
        switches = pathlib.Path(folder) / "site-switches.json"
        switches.write_text(json.dumps({"versions": {"weather-desk": "1.1.0"}} if catalog is None else {}))
        site_args = [PYTHON, str(REPO / "standins" / "quib_site.py"), "--port", str(SITE_PORT),
                     "--switches", str(switches)]
        if catalog is not None:
            site_args += ["--catalog", str(catalog)]
        self.site = subprocess.Popen(site_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        device_args = [PYTHON, str(REPO / "standins" / "kemro_device.py"), "--port", "0", "--key", DEVICE_KEY]
        if churn:
            device_args += ["--churn", str(churn)]
        self.device = subprocess.Popen(device_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if str(SITE_PORT) not in self.site.stdout.readline():
                raise SystemExit(f"the site stand-in could not listen on {SITE_PORT} (run the benchmarks in a "
                                 "network namespace of their own: bench/run.sh)")
            self.device_base = self.device.stdout.readline().split(" on ", 1)[1].strip()
        except BaseException:
            self.close()
            raise

    def close(self):
        for process in (self.site, self.device):
            if process.poll() is None:
                process.kill()
            process.wait()


def engine(home, *args, timeout=120):
    """Runs the stand-in engine as the launcher would, on `home`; its JSON answer."""
    done = subprocess.run([str(RUNTIME / "bin" / "python3.11"), "-m", "quib.quib", "--no-update-check", *args, "--json"],
                          env=dict(os.environ, HOME=str(home), PYTHONDONTWRITEBYTECODE="1"),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    return json.loads(done.stdout)


def demo_home(home, device_base):
    """Lays out a home as the demo's is on its second start: a Kemro on file, Weather Desk planted at
    1.0.0 (the catalogue offers 1.1.0), and the catalogue seen once before Voice Notes came to it."""
    settings = pathlib.Path(home) / ".kemroapps"
    settings.mkdir(parents=True)
    (settings / "device.json").write_text(json.dumps({"base": device_base, "key": DEVICE_KEY}, indent=2) + "\n")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    apps = json.load(opener.open(SITE + "/catalog.json", timeout=10))["apps"]
    original = {app["id"]: app for app in apps}
    # Planted from the catalogue as it was before this run moved Weather Desk on.
    with _site_versions({"weather-desk": "1.0.0"}):
        answer = engine(home, "install", "weather-desk", "--yes")
        if answer.get("installed") is not True:
            raise SystemExit(f"Weather Desk could not be planted for the demo home: {answer}")
    seen = {app_id: app["version"].strip() for app_id, app in original.items() if app_id != "voice-notes"}
    seen["weather-desk"] = "1.0.0"
    (settings / "launcher.json").write_text(json.dumps(
        {"autostart": False, "quibOnPath": False, "manualBase": None, "openInBrowser": False,
         "seen": dict(sorted(seen.items())), "dismissedUpdate": None}, indent=2) + "\n")


@contextlib.contextmanager
def _site_versions(versions):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def post(change):
        request = urllib.request.Request(SITE + "/_control", data=json.dumps(change).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        opener.open(request, timeout=10).read()

    apps = json.load(opener.open(SITE + "/catalog.json", timeout=10))["apps"]
    before = {app["id"]: app["version"] for app in apps if app["id"] in versions}
    post({"versions": versions})
    try:
        yield
    finally:
        post({"versions": before})


def copy_program(folder):
    """Copies the program and its windowed part into the folder `folder`; returns the program's path."""
    folder = pathlib.Path(folder)
    for part in (LAUNCHER, WINDOWED):
        shutil.copy2(part, folder / part.name)
    return folder / LAUNCHER.name


def package(folder):
    """The launcher laid out as a package is, its runtime being the build's stand-in engine."""
    folder = pathlib.Path(folder)
    folder.mkdir()
    (folder / "runtime").symlink_to(RUNTIME.resolve(), target_is_directory=True)
    return copy_program(folder)


def launcher_environment(home, **extra):
    env = dict(os.environ, QUIB_LAUNCHER_HOME=str(home), NO_AT_BRIDGE="1")
    for name in ("QUIB_BENCH_PAINT", "QUIB_BENCH_DRAWN", "QUIB_BENCH_POLL_MS", "WEBKIT_INSPECTOR_SERVER"):
        env.pop(name, None)
    env.update({name: str(value) for name, value in extra.items()})
    return env


# ---- WebDriver -------------------------------------------------------------------------------------

class Driven:
    """The launcher at `program` on `home` under WebKit's WebDriver: .session, .pid (the launcher's)."""

    def __init__(self, work, program, home, descriptor_limit=None, **extra):
        from selenium import webdriver
        wrapper = pathlib.Path(work) / "start-driven.sh"
        exports = "".join(f"export {name}='{value}'\n" for name, value in extra.items())
        # A limit on open descriptors, soft and hard alike, as a session that sets both starts it.
        limit = f"ulimit -n {descriptor_limit}\n" if descriptor_limit else ""
        wrapper.write_text(f"#!/bin/sh\nexport QUIB_LAUNCHER_HOME='{home}'\nexport NO_AT_BRIDGE=1\n{exports}{limit}"
                           f"exec '{program}' \"$@\"\n")
        wrapper.chmod(0o755)
        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.session = None
        self.pid = None
        try:
            wait_for(lambda: listening(port), what="WebKitWebDriver")
            options = webdriver.WebKitGTKOptions()
            options.binary_location = str(wrapper)
            options.add_argument("--automation")
            options.set_capability("browserName", LAUNCHER.name)
            before = set(children(self.driver.pid))
            self.session = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            self.session.set_script_timeout(300)
            self.pid = wait_for(lambda: [p for p in children(self.driver.pid) if p not in before], what="the launcher")[0]
            wait_for(lambda: self.session.execute_script("return document.body.dataset.booted === 'yes'"),
                     timeout=300, what="the main page's boot")
        except BaseException:
            self.close()
            raise

    def script(self, source, *args):
        return self.session.execute_async_script(
            "const done = arguments[arguments.length - 1];\n"
            f"(async () => {{ {source} }})().then(done, (error) => done({{ failed: String(error) }}));", *args)

    def close(self):
        family = descendants(self.pid) if self.pid else []
        if self.session is not None:
            with contextlib.suppress(Exception):
                self.session.quit()
        for pid in family:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        if self.driver.poll() is None:
            self.driver.kill()
        self.driver.wait()


# ---- The floor's answers ---------------------------------------------------------------------------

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


def launcher_and_floor(work, stand_ins):
    """The launcher packaged in `work`, a demo home to copy for each start, and the answers recorded
    from the launcher on that home for the floor: (program, home template, answers file)."""
    program = package(work / "package")
    template = work / "home"
    demo_home(template, stand_ins.device_base)
    answers_file = work / "answers.json"
    record_home = work / "record-home"
    shutil.copytree(template, record_home, symlinks=True)
    record_answers(work, program, record_home, answers_file)
    return program, template, answers_file


def record_answers(work, program, home, into):
    """Records the launcher's answers to the calls its main page makes while it boots, on `home`,
    into the file `into`, as the floor gives them."""
    driven = Driven(work, program, home)
    try:
        answers = driven.script(RECORD)
    finally:
        driven.close()
    if not isinstance(answers, dict) or "failed" in answers:
        raise SystemExit(f"the launcher's answers could not be recorded: {answers}")
    into.write_text(json.dumps(answers))
    return answers
