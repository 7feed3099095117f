"""The fault switches: a verb made to misbehave on purpose, so the launcher's tests can provoke every
failure (see standins/README.md)."""

import os
import sys

from quib.home import read_json, say, settings_dir, write_answer

# Modes that work the same for every verb; the verb-specific ones are read where they apply.
GENERIC_FAULTS = {
    "refuse", "refuse-bare", "silent", "garbage", "trailing", "exit2", "hang", "hang-child", "signal",
    "badutf8", "badutf8-stderr", "holdopen", "slow", "answer-exit1", "answer",
}


def load_faults():
    faults = {}
    from_file = read_json(os.path.join(settings_dir(), "standin-fault.json"), {})
    if isinstance(from_file, dict):
        for verb, value in from_file.items():
            if isinstance(value, str):
                faults[verb] = {"mode": value}
            elif isinstance(value, dict) and isinstance(value.get("mode"), str):
                faults[verb] = value
    for part in os.environ.get("QUIB_STANDIN_FAULT", "").split(","):
        verb, _, mode = part.partition("=")
        if verb.strip() and mode.strip():
            faults[verb.strip()] = {"mode": mode.strip()}
    return faults


def fault_key(args):
    if args.verb == "models":
        if args.watch:
            return "watch"
        if args.load is not None:
            return "load"
    if args.verb == "device" and getattr(args, "find", False):
        return "find"
    return args.verb


def hold_output_open(seconds):
    """Leaves a grandchild holding our output streams, as an engine that forgot a helper would."""
    import time

    sys.stdout.flush()
    sys.stderr.flush()
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            time.sleep(seconds)
        os._exit(0)


def apply_fault(fault, key, json_mode):
    """Runs a generic fault. Gives None to go on with the verb, or an exit status to stop with."""
    # Loaded only when a fault is asked for: every run of the engine reads the switches.
    import signal
    import time

    mode = fault["mode"]
    message = fault.get("message") or f"The stand-in quib was told to refuse {key}."
    if mode == "refuse":
        if json_mode:
            write_answer({"error": {"message": message}})
        else:
            say(message)
        return 1
    if mode == "refuse-bare":
        write_answer({"error": message})
        return 1
    if mode == "silent":
        return 0
    if mode == "garbage":
        sys.stdout.write("The stand-in quib prints words instead of JSON.\n")
        return 0
    if mode == "trailing":
        sys.stdout.write('{"ok": true}\nand then a line of words\n')
        return 0
    if mode == "exit2":
        say("The stand-in quib failed on purpose.")
        say(fault.get("message") or f"   {key} could not go on   ")
        say("")
        return 2
    if mode == "hang":
        while True:
            time.sleep(3600)
    if mode == "hang-child":
        # A helper of its own in its process group, as an engine that waits on a download tool would.
        import subprocess
        subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        while True:
            time.sleep(3600)
    if mode == "signal":
        say(f"The stand-in quib dies by a signal during {key}.")
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "badutf8":
        sys.stdout.flush()
        sys.stdout.buffer.write(b'{"text": "\xff\xfe not UTF-8 \xc3\x28"}\n')
        sys.stdout.buffer.flush()
        return 0
    if mode == "badutf8-stderr":
        sys.stderr.flush()
        sys.stderr.buffer.write(b"A line before the broken one\n\xff\xfe a broken line \xc3\x28\n")
        sys.stderr.buffer.write(b"A line after the broken one\n")
        sys.stderr.buffer.flush()
        return None
    if mode == "holdopen":
        hold_output_open(float(fault.get("seconds") or os.environ.get("QUIB_STANDIN_HOLD_SECONDS") or 8))
        return None
    if mode == "answer":
        # Whatever the test gives as the answer, written as the engine writes its JSON.
        write_answer(fault.get("answer"))
        return 0
    if mode == "slow":
        time.sleep(float(fault.get("seconds") or os.environ.get("QUIB_STANDIN_DELAY") or 2))
        return None
    return None
