"""The stand-in quib site: catalogue, pictures, archives, the social routes, switches and the feed."""

import base64
import hashlib
import io
import json
import struct
import subprocess
import tarfile
import threading
import urllib.error

import pytest

TOKEN = "quib_" + "ab12" * 10
BEARER = {"Authorization": "Bearer " + TOKEN}


def test_catalogue_entries_point_at_archives_with_their_checksums(site):
    status, catalog = site.json("GET", "/catalog.json")
    entries = {e["id"]: e for e in catalog["apps"]}
    assert set(entries) == {"weather-desk", "voice-notes", "photo-sorter", "quib-charts", "garden-log"}
    assert "archive" not in entries["garden-log"]
    for app_id, entry in entries.items():
        if entry["release"] != "ready":
            continue
        status, _, data = site.get(entry["archive"])
        assert status == 200 and len(data) == entry["size"]
        assert hashlib.sha256(data).hexdigest() == entry["sha256"]
        names = tarfile.open(fileobj=io.BytesIO(data)).getnames()
        assert "VERSION" in names and "quib_serve.py" in names
        status, manifest = site.json("GET", f"/manifests/{app_id}.json")
        assert manifest["version"] == entry["version"]
        assert (manifest["entry"] is None) == (app_id == "quib-charts")
        if manifest["entry"]:
            assert manifest["entry"] in names
    assert site.get("/manifests/ghost.json")[0] == 404


@pytest.mark.parametrize("which, size", [("icon", (64, 64)), ("header", (480, 120))])
def test_media_are_png_pictures(site, which, size):
    status, manifest = site.json("GET", "/manifests/voice-notes.json")
    status, headers, data = site.get(manifest["media"][which])
    assert status == 200 and headers["Content-Type"] == "image/png"
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", data[16:24]) == size


def test_a_version_bump_makes_a_new_archive(site):
    site.control({"versions": {"weather-desk": "1.1.0"}})
    entry = next(e for e in site.json("GET", "/catalog.json")[1]["apps"] if e["id"] == "weather-desk")
    assert entry["version"] == "1.1.0" and entry["notes"]
    data = site.get(entry["archive"])[2]
    assert tarfile.open(fileobj=io.BytesIO(data)).extractfile("VERSION").read() == b"1.1.0\n"


def test_the_account_check_wants_a_token_of_ours(site):
    assert site.get("/api/seeds/mine")[0] == 401
    assert site.get("/api/seeds/mine", headers={"Authorization": "Bearer quib_short"})[0] == 401
    assert site.get("/api/seeds/mine", headers=BEARER)[0] == 200
    site.control({"tokens": {TOKEN: "rejected"}})
    assert site.get("/api/seeds/mine", headers=BEARER)[0] == 401


def test_seeds_and_comments(site):
    status, view = site.json("GET", "/api/seeds/weather-desk/social")
    assert (status, view["seeds"], view["thumbs"], view["mine"]) == (200, 12, 12, False)
    comment = view["comments"][0]
    assert set(comment) == {"id", "author", "text", "at", "canDelete"}
    assert set(comment["author"]) == {"handle", "name", "avatar"}

    assert site.json("POST", "/api/seeds/weather-desk/seed")[0] == 401
    status, view = site.json("POST", "/api/seeds/weather-desk/seed", headers=BEARER)
    assert (view["seeds"], view["mine"]) == (13, True)
    status, counts = site.json("GET", "/api/social/counts")
    assert counts["apps"]["weather-desk"] == {"seeds": 13, "comments": 2}
    status, view = site.json("POST", "/api/seeds/weather-desk/seed", headers=BEARER)
    assert (view["seeds"], view["mine"]) == (12, False)

    status, view = site.json("POST", "/api/seeds/voice-notes/comments", {"text": "Works well."}, headers=BEARER)
    assert status == 200 and view["comments"][-1]["text"] == "Works well." and view["comments"][-1]["canDelete"]
    site.control({"tokens": {TOKEN: "unverified"}})
    assert site.json("POST", "/api/seeds/voice-notes/comments", {"text": "x"}, headers=BEARER)[0] == 403
    assert site.json("GET", "/api/seeds/ghost/social")[0] == 404


@pytest.mark.parametrize("override, status, check", [
    ({"status": 429, "headers": {"Retry-After": "120"}}, 429, lambda h, b: h["Retry-After"] == "120"),
    ({"status": 500, "json": {"error": "Down for a moment."}}, 500,
     lambda h, b: json.loads(b) == {"error": "Down for a moment."}),
    ({"body": "<html>not json</html>", "contentType": "text/html"}, 200,
     lambda h, b: b == b"<html>not json</html>" and h["Content-Type"].startswith("text/html")),
    ({"charset": "iso-8859-1"}, 200,
     lambda h, b: "charset=iso-8859-1" in h["Content-Type"] and "Jürgen" in b.decode("iso-8859-1")),
    ({"delay": 0.2}, 200, lambda h, b: json.loads(b)["seeds"] == 12),
])
def test_route_switches(site, override, status, check):
    site.control({"routes": {"/api/seeds/*/social": override}})
    got, headers, body = site.get("/api/seeds/weather-desk/social")
    assert got == status and check(headers, body)
    assert site.get("/api/social/counts")[0] == 200  # other routes keep their answers


def test_the_recorder_keeps_the_headers_it_received(site):
    site.get("/api/seeds/mine", headers={**BEARER, "User-Agent": "kemroapp-quib-launcher/0.1.5"})
    site.post("/api/seeds/weather-desk/comments", {"text": "hi"}, headers=BEARER)
    requests = site.json("GET", "/_control/requests")[1]["requests"]
    assert [(r["method"], r["path"]) for r in requests] == [("GET", "/api/seeds/mine"),
                                                           ("POST", "/api/seeds/weather-desk/comments")]
    assert requests[0]["headers"]["Authorization"] == "Bearer " + TOKEN
    assert requests[0]["headers"]["User-Agent"] == "kemroapp-quib-launcher/0.1.5"
    assert json.loads(requests[1]["body"]) == {"text": "hi"}
    assert site.json("DELETE", "/_control/requests")[1] == {"requests": [], "mostAtOnce": 0}


def test_the_recorder_counts_the_most_requests_answered_at_once(site):
    site.control({"routes": {"/api/seeds/*/social": {"delay": 0.5}}})
    threads = [threading.Thread(target=site.get, args=(f"/api/seeds/{app}/social",))
               for app in ("weather-desk", "voice-notes", "photo-sorter")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    site.get("/api/social/counts")
    assert site.json("GET", "/_control/requests")[1]["mostAtOnce"] == 3
    assert site.json("DELETE", "/_control/requests")[1]["mostAtOnce"] == 0


def test_a_reset_route_drops_the_connection_without_an_answer(site):
    site.control({"routes": {"/api/social/counts": {"reset": True}}})
    with pytest.raises((ConnectionResetError, urllib.error.URLError)):
        site.get("/api/social/counts")
    assert site.get("/api/seeds/weather-desk/social")[0] == 200
    assert [r["path"] for r in site.json("GET", "/_control/requests")[1]["requests"]] == [
        "/api/social/counts", "/api/seeds/weather-desk/social"]


def fetch_update(site, tmp_path):
    feed = site.json("GET", "/launcher/latest.json")[1]
    platform = feed["platforms"]["linux-x86_64"]
    archive = tmp_path / "update.tar.gz"
    archive.write_bytes(site.get(platform["url"][len(site.origin):])[2])
    return feed, platform, archive


def verifies(update_keys, archive, signature_text, tmp_path):
    sig = tmp_path / "update.sig"
    sig.write_text(signature_text)
    return subprocess.run(["minisign", "-V", "-q", "-p", str(update_keys / "test.pub"), "-m", str(archive),
                           "-x", str(sig)], capture_output=True).returncode == 0


def test_the_update_feed_offers_a_signed_archive(site, update_keys, tmp_path):
    feed, platform, archive = fetch_update(site, tmp_path)
    assert (feed["version"], feed["pub_date"]) == ("0.1.6", "2026-12-01T09:30:00Z") and feed["notes"]
    assert platform["url"].startswith(site.origin + "/launcher/")
    signature = base64.b64decode(platform["signature"]).decode()
    assert signature == site.get(platform["url"][len(site.origin):] + ".sig")[2].decode()
    assert verifies(update_keys, archive, signature, tmp_path)
    names = tarfile.open(archive).getnames()
    assert "kemroapp-quib-launcher/kemroapp-quib-launcher" in names


@pytest.mark.parametrize("feed, verified, member", [
    ({"version": "0.1.7"}, True, None),
    ({"signature": "otherkey"}, False, None),
    ({"signature": "tampered"}, False, None),
    ({"archive": "dotdot"}, True, "kemroapp-quib-launcher/../../escaped.txt"),
    ({"archive": "absolute"}, True, "/tmp/quib-standin-absolute.txt"),
    ({"archive": "symlink"}, True, "kemroapp-quib-launcher/link"),
])
def test_feed_switches(site, update_keys, tmp_path, feed, verified, member):
    site.control({"feed": feed})
    got, platform, archive = fetch_update(site, tmp_path)
    assert got["version"] == feed.get("version", "0.1.6")
    assert verifies(update_keys, archive, base64.b64decode(platform["signature"]).decode(), tmp_path) == verified
    if member:
        names = [m.name for m in tarfile.open(archive).getmembers()]
        assert member.lstrip("/") in [n.lstrip("/") for n in names]


def test_a_feed_without_signature(site, tmp_path):
    site.control({"feed": {"signature": "missing"}})
    feed, platform, _ = fetch_update(site, tmp_path)
    assert "signature" not in platform
