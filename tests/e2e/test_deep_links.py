"""kemroquib links end to end: the per-user install that makes the launcher the desktop's program
for them, links opened by the desktop while the launcher runs, and links given at the first start.

The running launcher is driven by WebDriver so that its page can be watched. WebDriver's launcher
takes no name on the session bus (tests start several launchers at once), so a second start would not
find it there; an ApplicationRelay owns the name on the test's own bus in its place and passes the
single-instance exchange through to it unchanged. Everything else is as on a desktop: `gio open`
finds the installed desktop entry, runs its Exec line, and that second start hands the link over."""

import contextlib
import os
import pathlib
import subprocess

import pytest

from quib_e2e import (BUILD_DIR, LAUNCHER, REPO, RUNTIME, WINDOWED, ApplicationRelay, invoke, package_with_engine,
                      wait_for)
from test_main_page import app_ports, fresh_site, site  # noqa: F401 (fixtures)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

INSTALL_SCRIPT = REPO / "scripts" / "install.sh"
APP_ID = "quib.kemroapp.launcher"
PROGRAM = "kemroapp-quib-launcher"
VERSION = "0.1.5"
# A home folder whose name holds every character the Exec line of a desktop entry treats specially.
ODD_HOME = 'a "home", 100% $mine \\ `here`'
DEFAULT_LINE = f"x-scheme-handler/kemroquib={APP_ID}.desktop"


class Install:
    """The places the install script uses for a user whose home folder is `home` (the desktop's own
    folders at their defaults below it)."""

    def __init__(self, home):
        self.home = home
        self.data = home / ".local" / "share"
        self.config = home / ".config"
        self.folder = self.data / "kemroapp-quib"
        self.program = self.folder / "current" / PROGRAM
        self.command = home / ".local" / "bin" / PROGRAM
        self.entry = self.data / "applications" / f"{APP_ID}.desktop"
        self.mimeapps = self.config / "mimeapps.list"

    def env(self, **extra):
        env = {key: value for key, value in os.environ.items()
               if key not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
        env["HOME"] = str(self.home)
        env.update({key: str(value) for key, value in extra.items()})
        return env

    def run(self, *args):
        done = subprocess.run([str(INSTALL_SCRIPT), *args], env=self.env(), capture_output=True, text=True,
                              timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done


def installed_in(folder):
    folder.mkdir(parents=True)
    install = Install(folder)
    install.run("--from", str(BUILD_DIR))
    return install


def validate(entry):
    done = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def test_the_install_script_lays_out_the_launcher_and_removes_it_again(tmp_path):
    install = installed_in(tmp_path / ODD_HOME)
    version = install.folder / VERSION
    assert os.readlink(install.folder / "current") == VERSION
    assert (version / PROGRAM).is_file() and os.access(version / PROGRAM, os.X_OK)
    assert (version / WINDOWED.name).is_file()
    assert (version / "runtime" / "runtime.json").is_file()
    assert (version / "runtime" / "bin" / "python3.11").resolve() == (RUNTIME / "bin" / "python3.11").resolve()
    assert (version / "icons" / "tray" / "44x44.png").is_file()
    assert install.command.resolve() == (version / PROGRAM).resolve()
    for size in (32, 128, 256):
        assert png_size(install.data / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png") == (size, size)
    assert validate(install.entry) == (0, "")
    assert DEFAULT_LINE in install.mimeapps.read_text().splitlines()

    # Installing the same version again replaces it and leaves nothing half-made behind.
    (version / "stale-file").write_text("from before")
    install.run("--from", str(BUILD_DIR))
    assert sorted(path.name for path in install.folder.iterdir()) == [VERSION, "current"]
    assert not (version / "stale-file").exists()

    # What is the user's own stays; the launcher's login entry goes with the program it starts.
    (install.home / ".kemroapps").mkdir()
    (install.home / ".kemroapps" / "launcher.json").write_text("{}\n")
    install.mimeapps.write_text(install.mimeapps.read_text() + "text/plain=other.desktop\n")
    exec_line = next(line for line in install.entry.read_text().splitlines() if line.startswith("Exec="))
    login = install.config / "autostart" / f"{APP_ID}.desktop"
    login.parent.mkdir(parents=True)
    login.write_text("[Desktop Entry]\nType=Application\nName=Kemro App Quib\n" +
                     exec_line.replace(f"current/{PROGRAM}\" %u", f"{VERSION}/{PROGRAM}\"") + "\n")

    install.run("--remove")
    assert not install.folder.exists() and not install.entry.exists() and not login.exists()
    assert not os.path.lexists(install.command)
    assert not list((install.data / "icons").rglob("*.png"))
    assert (install.home / ".kemroapps" / "launcher.json").read_text() == "{}\n"
    lines = install.mimeapps.read_text().splitlines()
    assert "text/plain=other.desktop" in lines and not any("kemroquib" in line for line in lines)


def test_relative_xdg_folders_are_ignored_by_the_install_and_its_removal_alike(tmp_path):
    # A relative XDG value is not a folder of the user's: both ways go to the defaults below HOME, and
    # nothing in the folder the script runs from is touched.
    install = Install(tmp_path / "home")
    install.home.mkdir()
    here = tmp_path / "here"
    (here / "config").mkdir(parents=True)
    decoy = here / "config" / "mimeapps.list"
    decoy.write_text(f"[Default Applications]\n{DEFAULT_LINE}\n")
    env = install.env(XDG_CONFIG_HOME="config", XDG_DATA_HOME="data")
    for args in (["--from", str(BUILD_DIR)], ["--remove"]):
        done = subprocess.run([str(INSTALL_SCRIPT), *args], env=env, cwd=here, capture_output=True, text=True,
                              timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        if args[0] == "--from":
            assert os.readlink(install.folder / "current") == VERSION
            assert DEFAULT_LINE in install.mimeapps.read_text().splitlines()
    assert not install.folder.exists()
    assert not any("kemroquib" in line for line in install.mimeapps.read_text().splitlines())
    assert decoy.read_text() == f"[Default Applications]\n{DEFAULT_LINE}\n"
    assert sorted(p.name for p in here.iterdir()) == ["config"]


def test_the_desktop_names_the_entry_for_kemroquib_links(tmp_path):
    install = installed_in(tmp_path / "home")
    query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/kemroquib"], env=install.env(),
                           capture_output=True, text=True, check=True)
    assert query.stdout.strip() == f"{APP_ID}.desktop"


def other_programs(program, known):
    """Processes running `program` other than those in `known` and their own children (a launcher's
    run keeper runs its program too)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit() and int(entry.name) not in known:
            with contextlib.suppress(OSError):
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
                if parent not in known and os.path.samefile(entry / "exe", program):
                    found.append(int(entry.name))
    return found


def test_the_installed_launcher_writes_its_missing_entry_back(start_plain, private_bus, tmp_path):
    install = installed_in(tmp_path / ODD_HOME)
    written = install.entry.read_text()
    install.entry.unlink()
    launcher = start_plain(install.command, env=install.env(DBUS_SESSION_BUS_ADDRESS=private_bus,
                                                           QUIB_LAUNCHER_HOME=install.home))
    wait_for(lambda: install.entry.exists(), timeout=60, what="the launcher to write its desktop entry")
    assert install.entry.read_text() == written
    assert launcher.poll() is None


@pytest.fixture
def desktop(launch, private_bus, fresh_site, tmp_path):
    """The launcher installed for a user with an odd home folder, running under WebDriver on that
    user's desktop session, with the relay in its place on the bus. Gives (install, session, relay).
    The folder's name has no "%": GLib (2.74) looks for an Exec line's program before it reads "%%"
    back as "%", so it passes over entries whose program's path holds one."""
    install = installed_in(tmp_path / ODD_HOME.replace("100% ", ""))
    entry_inode = install.entry.stat().st_ino
    session = launch(install.program, env={
        "DBUS_SESSION_BUS_ADDRESS": private_bus, "HOME": install.home,
        "XDG_DATA_HOME": install.data, "XDG_CONFIG_HOME": install.config,
        "QUIB_LAUNCHER_HOME": install.home, "QUIB_STANDIN_SITE": fresh_site,
        "QUIB_STANDIN_DEVICES": "http://127.0.0.1:9/v1",
    })
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
             what="the page to boot")
    relay = ApplicationRelay(private_bus, session.program_pids[0])
    yield install, session, relay
    relay.close()
    # The launcher found its entry right and left it as the install script wrote it.
    assert install.entry.stat().st_ino == entry_inode
    assert other_programs(install.program, set(session.program_pids)) == []


def card(session):
    return session.execute_script(
        "return [document.getElementById('card').open, document.getElementById('card-name').textContent,"
        " document.getElementById('card-pitch').textContent]")


def test_a_link_opened_on_the_desktop_opens_its_card_in_the_running_launcher(desktop, private_bus):
    install, session, relay = desktop
    assert card(session)[0] is False
    opened = subprocess.run(["gio", "open", "kemroquib://install/weather-desk"],
                            env=install.env(DBUS_SESSION_BUS_ADDRESS=private_bus),
                            capture_output=True, text=True, timeout=60)
    assert opened.returncode == 0, opened.stderr
    wait_for(lambda: card(session)[0], timeout=30, what="the card to open")
    assert card(session) == [True, "Weather Desk", "Today's weather for your town, on your desk."]
    # The second start that the desktop ran handed over through the launcher's own exchange and ended.
    assert ("org.gtk.Application", "CommandLine") in relay.calls
    wait_for(lambda: other_programs(install.program, set(session.program_pids)) == [],
             what="the second start to end")


# One second start per row, its one argument the link, as the desktop starts the program.
LINK_FORMS = [
    ("kemroquib://install/weather-desk", "weather-desk"),
    ("KEMROQUIB://install/upper-case", "upper-case"),
    ("kemroquib://install///extra-slashes", "extra-slashes"),
    ("kemroquib://installno-slash", "no-slash"),
    ("kemroquib://install/with-hash#top", "with-hash"),
    ("kemroquib://install/with-query?from=web&x=1", "with-query"),
    ("kemroquib://install/ spaced ", "spaced"),
    ("kemroquib://install/two words", None),
    ("kemroquib://install/", None),
    ("kemroquib://install/?x", None),
    ("kemroquib://install/-x", None),
    ("kemroquib://install/Weather-Desk", None),
    ("kemroquib://install/" + "a" * 500, "a" * 500),
    ("install/weather-desk", None),
    ("kemroquib:install/weather-desk", None),
    ("kemroquib://[install/weather-desk", None),
]


def test_link_forms_from_second_starts(desktop, private_bus):
    install, session, relay = desktop
    session.execute_script(
        "window.seenLinks = [];"
        "window.__QUIB__.listen('deep-link:install', (event) => window.seenLinks.push(event.payload));")
    env = install.env(DBUS_SESSION_BUS_ADDRESS=private_bus)
    expected = []
    for number, (link, app_id) in enumerate(LINK_FORMS):
        start = subprocess.run([str(install.command), link], env=env, capture_output=True, text=True, timeout=60)
        assert start.returncode == 0, (link, start.stderr)
        # A good link after each row: when the page has been told about it, it has been told about
        # everything the row's link gave, since events reach it in order.
        marker = f"marker-{number}"
        subprocess.run([str(install.command), f"kemroquib://install/{marker}"], env=env, check=True, timeout=60)
        expected += ([app_id] if app_id else []) + [marker]
        wait_for(lambda: session.execute_script("return window.seenLinks.length") >= len(expected),
                 what=f"the page to hear of {link!r}")
        assert session.execute_script("return window.seenLinks") == expected, link
    # Nothing a page sends is taken for a link.
    for name in ("emit", "plugin:deep-link|get_current", "plugin:event|emit"):
        sent = invoke(session, name, {"event": "deep-link://new-url", "payload": ["kemroquib://install/from-page"]})
        assert sent == {"ok": False, "error": f"There is no command named {name}."}
    # Each accepted link became the pending one in turn; the last is still there for a page to take.
    assert invoke(session, "take_deep_link") == {"ok": True, "value": marker}
    assert session.execute_script("return window.seenLinks") == expected


def test_a_link_given_at_the_first_start_opens_its_card_once_the_catalogue_is_read(launch, fresh_site, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    session = launch(package_with_engine(tmp_path / "package"), ["kemroquib://install/weather-desk"], env={
        "QUIB_LAUNCHER_HOME": home, "QUIB_STANDIN_SITE": fresh_site,
        "QUIB_STANDIN_DEVICES": "http://127.0.0.1:9/v1",
    })
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
             what="the page to boot")
    wait_for(lambda: card(session)[0], what="the card to open")
    assert card(session) == [True, "Weather Desk", "Today's weather for your town, on your desk."]
    assert session.execute_script("return document.querySelectorAll('#catalog .tile').length") > 0
