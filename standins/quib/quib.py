"""Our own small quib engine.

It answers every verb the launcher sends, the way the launcher reads the answers: one JSON value on
standard output with --json, progress and diagnostics on the error stream. Apps come from the stand-in
quib site (QUIB_STANDIN_SITE, default http://127.0.0.1:47811) and are planted into $HOME/kemroapps/<id>/;
the Kemro is reached through the base and key in $HOME/.kemroapps/device.json.

Fault switches (QUIB_STANDIN_FAULT="verb=mode,...", or $HOME/.kemroapps/standin-fault.json) make a
verb misbehave on purpose, so the launcher's tests can provoke every failure; see standins/README.md.

The launcher runs the engine for every question, so a run loads only what its verb uses: each verb
lives in a module of this package that is imported when that verb runs (the reading verbs in
queries, planting in planting, starting and stopping in apps, the Kemro's in device).
"""

import importlib
import os
import sys
import types

from quib.faults import GENERIC_FAULTS, apply_fault, fault_key, load_faults
from quib.home import Refusal, say, write_answer

# Every verb: the module and function that run it, its help, and its arguments, each (name, kind,
# help, more): kind "id" (the app id, given first), "flag", "int", "float" or "text"; more holds
# argparse's own settings (a default, a metavar).
VERBS = {
    "list": ("queries", "verb_list", "the catalogue and the planted apps", ()),
    "status": ("queries", "verb_status", "the running apps", ()),
    "check": ("queries", "verb_check", "newer versions of planted apps", ()),
    "doctor": ("queries", "verb_doctor", "the quib's own health", ()),
    "install": ("planting", "verb_install", "install an app from the catalogue",
                (("id", "id", None, {}), ("--yes", "flag", "do not ask", {}))),
    "update": ("planting", "verb_update", "update an app from the catalogue",
               (("id", "id", None, {}), ("--yes", "flag", "do not ask", {}))),
    "start": ("apps", "verb_start", "start a planted app as a local web server",
              (("id", "id", None, {}),
               ("--load", "flag", "load the models it needs on the Kemro first", {}),
               ("--port", "int", "the port to take instead of its usual one", {}),
               ("--python", "text", "the interpreter to run the app with", {}))),
    "stop": ("apps", "verb_stop", "stop a running app", (("id", "id", None, {}),)),
    "remove": ("apps", "verb_remove", "take a planted app off this computer",
               (("id", "id", None, {}), ("--purge", "flag", "also delete its data", {}))),
    "models": ("device", "verb_models", "the Kemro's models and NPU budget",
               (("--load", "text", "load a model first", {"metavar": "MODEL"}),
                ("--watch", "flag", "print one JSON line per change, until stopped", {}),
                ("--interval", "float", "seconds between looks while watching", {"default": 3.0}))),
    "device": ("device", "verb_device", "find the Kemro, or save its address and key",
               (("--find", "flag", "look for Kemros nearby", {}),
                ("--base", "text", "the Kemro's API address, ending in /v1", {}),
                ("--key-stdin", "flag", "read the key from standard input", {}))),
}


def build_parser(old_device=False):
    import argparse
    parser = argparse.ArgumentParser(
        prog="quib", description="The stand-in quib engine: plants, starts and stops demo apps, and talks to the Kemro.")
    parser.add_argument("--no-update-check", action="store_true", help="accepted and ignored (the stand-in never checks)")
    parser.add_argument("--json", action="store_true", help="answer with one JSON value on standard output")
    verbs = parser.add_subparsers(dest="verb", required=True, metavar="verb")
    types = {"int": int, "float": float, "text": str}
    for name, (_, _, help_text, arguments) in VERBS.items():
        p = verbs.add_parser(name, help=help_text)
        for argument, kind, argument_help, more in arguments:
            if old_device and name == "device" and argument == "--find":
                continue
            if kind == "id":
                p.add_argument(argument)
            elif kind == "flag":
                p.add_argument(argument, action="store_true", help=argument_help)
            else:
                p.add_argument(argument, type=types[kind], help=argument_help, **more)
    return parser


def read_command_line(argv, old_device=False):
    """The arguments of a plain command line, the way argparse would read them: the verb's words as
    the launcher writes them (each option by its whole name, a value after it or after "="). None
    for anything else (help, an error, an abbreviation), which goes to argparse itself: argparse
    and what it loads for its messages cost a run several milliseconds."""
    words = list(argv)
    no_update_check = False
    while words and words[0] == "--no-update-check":
        no_update_check = True
        words.pop(0)
    if not words or words[0] not in VERBS:
        return None
    verb = words.pop(0)
    arguments = [a for a in VERBS[verb][3] if not (old_device and verb == "device" and a[0] == "--find")]
    values = {"no_update_check": no_update_check, "json": False, "verb": verb}
    wanted = []
    options = {}
    for name, kind, _, more in arguments:
        if kind == "id":
            wanted.append(name)
        else:
            options[name] = kind
            values[name[2:].replace("-", "_")] = False if kind == "flag" else more.get("default")
    convert = {"int": int, "float": float, "text": str}
    while words:
        word = words.pop(0)
        if not word.startswith("-"):
            if not wanted:
                return None
            values[wanted.pop(0)] = word
            continue
        name, given, value = word.partition("=")
        kind = options.get(name)
        if kind is None or (kind == "flag" and given):
            return None
        if kind == "flag":
            values[name[2:].replace("-", "_")] = True
            continue
        if not given:
            if not words or words[0].startswith("-"):
                return None
            value = words.pop(0)
        try:
            values[name[2:].replace("-", "_")] = convert[kind](value)
        except ValueError:
            return None
    if wanted:
        return None
    return types.SimpleNamespace(**values)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    # The launcher puts --json last, after the verb's own arguments; it means the same anywhere.
    json_mode = "--json" in argv
    argv = [a for a in argv if a != "--json"]
    record_run(argv)
    faults = load_faults()
    old_device = faults.get("find", {}).get("mode") == "old"
    args = read_command_line(argv, old_device) or build_parser(old_device).parse_args(argv)
    key = fault_key(args)
    fault = faults.get(key)
    after_exit = 0
    if fault and fault["mode"] in GENERIC_FAULTS:
        stop = apply_fault(fault, key, json_mode)
        if stop is not None:
            sys.stdout.flush()
            return stop
        if fault["mode"] == "answer-exit1":
            after_exit = 1
    module, function = VERBS[args.verb][:2]
    try:
        try:
            result = getattr(importlib.import_module("quib." + module), function)(args, faults)
        except OSError as e:
            where = f" ({e.filename})" if e.filename else ""
            raise Refusal(f"The quib could not {args.verb}: {e.strerror or e}{where}.") from None
    except Refusal as r:
        if json_mode:
            write_answer({"error": {"message": r.message}})
        else:
            say(r.message)
        return 1
    if result is None:
        return after_exit
    if json_mode:
        write_answer(result)
    elif isinstance(result, str):
        sys.stdout.write(result + "\n")
    else:
        import json
        sys.stdout.write(json.dumps(result, indent=2) + "\n")
    sys.stdout.flush()
    return after_exit


def record_run(argv):
    """With QUIB_STANDIN_RUNS naming a file, each run adds its words to it, one run a line, so a test
    can count the engine runs a launcher made and tell their verbs."""
    path = os.environ.get("QUIB_STANDIN_RUNS")
    if not path:
        return
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        os.write(fd, (" ".join(a for a in argv if a != "--no-update-check") + "\n").encode("utf-8", "replace"))
    finally:
        os.close(fd)


if __name__ == "__main__":
    sys.exit(main())
