"""The stand-in Kemro: the model list the launcher probes, the key, loads and the switches."""

import http.client
import json
import socket
import time

import pytest

from standin_helpers import DEVICE_KEY, Server

KEY = {"Authorization": "Bearer " + DEVICE_KEY}


@pytest.mark.parametrize("args, headers, status", [
    ((), {}, 401),
    ((), {"Authorization": "Bearer not-the-key"}, 401),
    ((), KEY, 200),
    (("--open",), {}, 200),
    (("--status", "403"), KEY, 403),
    (("--status", "404"), {}, 404),
    (("--status", "500"), KEY, 500),
])
def test_the_model_list_answers_by_key_and_switch(args, headers, status):
    device = Server("kemro_device.py", "--key", DEVICE_KEY, *args)
    try:
        assert device.get("/v1/models", headers=headers)[0] == status
    finally:
        device.stop()


def test_the_model_list_shape(device):
    status, snapshot = device.json("GET", "/v1/models", headers=KEY)
    assert status == 200
    assert snapshot["npu"] == {"total": 8, "used": 4, "available": 4}
    assert [m["id"] for m in snapshot["loaded"]] == ["llm-small"]
    assert [m["id"] for m in snapshot["downloaded"]] == ["whisper-base", "vision-lite"]
    for model in snapshot["loaded"] + snapshot["downloaded"]:
        assert set(model) == {"id", "kind", "capability", "units", "state"}


def test_hang_accepts_and_never_answers():
    device = Server("kemro_device.py", "--hang")
    try:
        with socket.create_connection(("127.0.0.1", device.port), timeout=5) as s:
            s.sendall(b"GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\n")
            s.settimeout(1)
            with pytest.raises(socket.timeout):
                s.recv(1)
    finally:
        device.stop()


def test_a_hang_of_some_seconds_answers_after_them(device):
    device.control({"hang": 1.5})
    connection = http.client.HTTPConnection("127.0.0.1", device.port, timeout=0.5)
    connection.request("GET", "/v1/models")
    with pytest.raises(socket.timeout):
        connection.getresponse()
    connection.close()
    connection = http.client.HTTPConnection("127.0.0.1", device.port, timeout=10)
    connection.request("GET", "/v1/models")
    assert connection.getresponse().status in (200, 401)
    connection.close()


def test_endless_and_redirect_answer_the_model_list_with_a_head_the_probe_judges(device):
    device.control({"redirect": "file:///etc/passwd"})
    connection = http.client.HTTPConnection("127.0.0.1", device.port, timeout=5)
    connection.request("GET", "/v1/models")
    answer = connection.getresponse()
    assert (answer.status, answer.getheader("Location"), answer.read()) == (302, "file:///etc/passwd", b"")
    connection.close()

    device.control({"redirect": None, "endless": True})
    connection = http.client.HTTPConnection("127.0.0.1", device.port, timeout=5)
    connection.request("GET", "/v1/models")
    answer = connection.getresponse()
    assert answer.status == 200 and answer.getheader("Content-Length") is None
    assert len(answer.read(1 << 20)) == 1 << 20  # more than any answer of the device, and still coming
    connection.close()

    device.control({"endless": False})
    assert device.get("/v1/models")[0] == 401


def test_loads_use_npu_units_and_refuse_what_does_not_fit(device):
    status, snapshot = device.json("POST", "/v1/models/vision-lite/load", headers=KEY)
    assert status == 200 and snapshot["npu"] == {"total": 8, "used": 7, "available": 1}
    status, answer = device.json("POST", "/v1/models/whisper-base/load", headers=KEY)
    assert status == 409 and "only 1 are free" in answer["error"]
    assert device.json("POST", "/v1/models/nothing/load", headers=KEY)[0] == 404
    assert device.json("POST", "/v1/models/vision-lite/load")[0] == 401
    status, snapshot = device.json("POST", "/v1/models/vision-lite/unload", headers=KEY)
    assert [m["id"] for m in snapshot["loaded"]] == ["llm-small"]


def test_switches_change_at_run_time_and_churn_moves_the_loaded_models(device):
    device.control({"status": 503})
    assert device.get("/v1/models", headers=KEY)[0] == 503
    device.control({"status": None, "churn": 0.1})
    seen = set()
    deadline = time.monotonic() + 20
    while len(seen) < 2 and time.monotonic() < deadline:
        seen.add(tuple(m["id"] for m in device.json("GET", "/v1/models", headers=KEY)[1]["loaded"]))
        time.sleep(0.05)
    assert seen == {("llm-small",), ("llm-small", "vision-lite")}


def test_info_is_open_and_the_key_is_never_recorded(device):
    status, info = device.json("GET", "/v1/info")
    assert status == 200 and info == {"name": "Kemro (stand-in)", "serial": "KMR-STANDIN-0001"}
    device.get("/v1/models", headers=KEY)
    _, control = device.json("GET", "/_control")
    assert DEVICE_KEY not in json.dumps(control)
    assert control["seen"][-1] == {**control["seen"][-1], "path": "/v1/models", "hasKey": True}
