"""What a run of the stand-in engine loads before it answers: its command line read without argparse
when it is plain (and exactly as argparse reads it), and each verb importing only what it uses."""

import subprocess
import time

import pytest

from quib.quib import build_parser, read_command_line

PLAIN = [
    ["--no-update-check", "status"],
    ["list"],
    ["--no-update-check", "install", "weather-desk", "--yes"],
    ["update", "weather-desk"],
    ["start", "voice-notes", "--load", "--port", "8740", "--python", "/usr/bin/python3.11"],
    ["start", "voice-notes", "--port=0", "--python=/p y"],
    ["stop", "weather-desk"],
    ["remove", "weather-desk", "--purge"],
    ["models"],
    ["models", "--load", "whisper-base"],
    ["models", "--watch", "--interval", "3"],
    ["models", "--watch", "--interval=0.5"],
    ["device", "--find"],
    ["device", "--base", "http://127.0.0.1:1/v1", "--key-stdin"],
    ["check"],
    ["doctor"],
]

# What only argparse reads (an abbreviation, a value that looks like an option, help) or refuses.
NOT_PLAIN = [
    [],
    ["--no-update-check"],
    ["--help"],
    ["status", "--help"],
    ["frobnicate"],
    ["install"],
    ["install", "a", "b"],
    ["install", "-x"],
    ["start", "weather-desk", "--port", "eight"],
    ["start", "weather-desk", "--port"],
    ["start", "weather-desk", "--port", "-1"],
    ["models", "--inter", "3"],
    ["models", "--watch=yes"],
    ["stop", "--", "weather-desk"],
]


@pytest.mark.parametrize("argv", PLAIN, ids=" ".join)
def test_a_plain_command_line_is_read_as_argparse_reads_it(argv):
    assert vars(read_command_line(argv)) == vars(build_parser().parse_args(argv))


@pytest.mark.parametrize("argv", NOT_PLAIN, ids=" ".join)
def test_anything_else_is_left_to_argparse(argv):
    assert read_command_line(argv) is None


def test_an_old_engine_leaves_find_to_argparse():
    assert read_command_line(["device", "--find"], old_device=True) is None
    assert vars(read_command_line(["device", "--key-stdin"], old_device=True)) == \
        vars(build_parser(old_device=True).parse_args(["device", "--key-stdin"]))


# Modules no reading verb needs: the command line's help, urllib's HTTP and TLS, the socket module's
# enumerations, the signals the fault switches use, what planting and starting apps use.
HEAVY = {"argparse", "gettext", "urllib.request", "http.client", "ssl", "email", "socket", "selectors", "signal",
         "tarfile", "hashlib", "subprocess", "tempfile", "shutil"}


def imported(stderr):
    """The modules a run imported, from what -X importtime wrote (a module imported through
    importlib.import_module, as the verbs' own are, is not among them; what they import is)."""
    return {line.rsplit("|", 1)[1].strip() for line in stderr.splitlines()
            if line.startswith("import time:") and "|" in line}


@pytest.mark.parametrize("verb", [["status"], ["list"]])
def test_the_reading_verbs_import_only_what_they_use(quib, verb):
    answer, result = quib.answer(*verb, env={"PYTHONPROFILEIMPORTTIME": "1"})
    assert "error" not in answer
    modules = imported(result.stderr.decode())
    assert "quib.catalog" in modules
    assert modules & HEAVY == set()


def test_the_watch_imports_only_what_it_uses(quib, device):
    quib.save_device(device)
    watch = subprocess.Popen(quib.command("models", "--watch", "--interval", "0.1"), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env={**quib.env, "PYTHONPROFILEIMPORTTIME": "1"},
                             cwd=str(quib.home), text=True)
    try:
        device.control({"churn": 0.2})
        assert watch.stdout.readline()   # it has looked at the Kemro and reported a change
        time.sleep(0.5)
    finally:
        watch.kill()
        _, stderr = watch.communicate()
    modules = imported(stderr)
    assert "quib.kemro" in modules
    assert modules & HEAVY == set()
