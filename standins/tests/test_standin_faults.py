"""The engine's fault switches: each makes one verb fail the way the launcher must handle."""

import json
import select
import subprocess

import pytest


def first_json_line(data):
    return json.loads(data.split(b"\n", 1)[0])


# (mode, exit status, a check of standard output, a check of the error lines)
GENERIC = [
    ("refuse", 1, lambda out: json.loads(out)["error"]["message"] == "The stand-in quib was told to refuse list.",
     None),
    ("refuse-bare", 1, lambda out: isinstance(json.loads(out)["error"], str), None),
    ("silent", 0, lambda out: out == b"", None),
    ("garbage", 0, lambda out: out.strip() != b"" and not out.startswith((b"{", b"[")), None),
    ("trailing", 0, lambda out: first_json_line(out) == {"ok": True} and out.count(b"\n") == 2, None),
    ("exit2", 2, lambda out: out == b"", lambda lines: lines[-2:] == ["   list could not go on   ", ""]),
    ("signal", -9, lambda out: out == b"", None),
    ("badutf8", 0, lambda out: out.startswith(b'{"text": "\xff'), None),
    ("answer-exit1", 1, lambda out: "catalog" in json.loads(out), None),
    ("badutf8-stderr", 0, lambda out: "catalog" in json.loads(out), lambda lines: "\ufffd" in "".join(lines)),
    ("slow", 0, lambda out: "catalog" in json.loads(out), None),
]


@pytest.mark.parametrize("mode, code, out_ok, lines_ok", GENERIC, ids=[g[0] for g in GENERIC])
def test_generic_faults(quib, mode, code, out_ok, lines_ok):
    result = quib.run("list", env={"QUIB_STANDIN_FAULT": f"list={mode}", "QUIB_STANDIN_DELAY": "0.1"})
    assert result.returncode == code
    assert out_ok(result.stdout), result.stdout
    if lines_ok:
        assert lines_ok(result.lines), result.lines


def test_a_fault_touches_only_its_own_verb(quib):
    answer, result = quib.answer("status", env={"QUIB_STANDIN_FAULT": "list=refuse,install=hang"})
    assert (result.returncode, answer) == (0, {"running": []})


def test_the_models_verbs_have_faults_of_their_own(quib):
    env = {"QUIB_STANDIN_FAULT": "load=refuse"}
    assert "refuse load" in quib.answer("models", "--load", "x", env=env)[0]["error"]["message"]
    assert "no device" in quib.answer("models", env=env)[0]["error"]["message"].lower()


def test_a_fault_file_in_the_settings_folder_may_carry_its_own_message(quib, home):
    (home / ".kemroapps").mkdir()
    (home / ".kemroapps" / "standin-fault.json").write_text(
        json.dumps({"stop": {"mode": "refuse", "message": "Port 8731 is already in use; try --port."}}))
    answer, _ = quib.answer("stop", "weather-desk")
    assert answer == {"error": {"message": "Port 8731 is already in use; try --port."}}


def test_hang_never_answers(quib):
    with pytest.raises(subprocess.TimeoutExpired):
        quib.run("status", env={"QUIB_STANDIN_FAULT": "status=hang"}, timeout=1.5)


def test_holdopen_leaves_a_child_holding_the_output_after_the_engine_exits(quib):
    env = {**quib.env, "QUIB_STANDIN_FAULT": "status=holdopen", "QUIB_STANDIN_HOLD_SECONDS": "1"}
    engine = subprocess.Popen(quib.command("status"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                              cwd=str(quib.home))
    try:
        assert engine.wait(timeout=30) == 0
        assert json.loads(engine.stdout.readline()) == {"running": []}
        readable, _, _ = select.select([engine.stdout], [], [], 0)
        assert readable == []  # no end of stream yet: somebody still holds it
        assert engine.stdout.read() == b""  # the holder ends by itself
    finally:
        engine.kill()
        engine.wait()
        engine.stdout.close()


def test_text_verbs_refuse_on_the_error_stream(quib):
    result = quib.run("remove", "weather-desk", json_mode=False, env={"QUIB_STANDIN_FAULT": "remove=refuse"})
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.lines == ["The stand-in quib was told to refuse remove."]
