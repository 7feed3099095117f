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
    ({"bytes": base64.b64encode(b"\xff\xfe{\x00}\x00").decode(), "contentType": "application/json; charset=x-nope"},
     200, lambda h, b: b == b"\xff\xfe{\x00}\x00" and h["Content-Type"] == "application/json; charset=x-nope"),
    ({"status": 500, "echo": "Token {token} is odd."}, 500,
     lambda h, b: json.loads(b) == {"error": f"Token {TOKEN} is odd."}),
])
def test_route_switches(site, override, status, check):
    site.control({"routes": {"/api/seeds/*/social": override}})
    got, headers, body = site.get("/api/seeds/weather-desk/social", headers=BEARER)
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


@pytest.mark.parametrize("feed, verified", [
    ({"signature": "legacy"}, True),
    ({"signature": "flipsig"}, False),
    ({"signature": "comment"}, False),
])
def test_signature_switches(site, update_keys, tmp_path, feed, verified):
    site.control({"feed": feed})
    _, platform, archive = fetch_update(site, tmp_path)
    assert verifies(update_keys, archive, base64.b64decode(platform["signature"]).decode(), tmp_path) == verified


def test_the_trusted_comment_names_the_signed_version(site, tmp_path):
    for change, version in (({}, "0.1.6"), ({"signedVersion": "0.1.9"}, "0.1.9")):
        site.control({"feed": change})
        _, platform, _ = fetch_update(site, tmp_path)
        comment = base64.b64decode(platform["signature"]).decode().split("\n")[2]
        assert comment.startswith("trusted comment: timestamp:") and comment.endswith("\tversion:" + version)


@pytest.mark.parametrize("archive, member", [
    ("linkout", ("kemroapp-quib-launcher/link", "../../outside")),
    ("fileasdir", ("kemroapp-quib-launcher/runtime-file/inside.txt", None)),
])
def test_more_archive_switches(site, tmp_path, archive, member):
    site.control({"feed": {"archive": archive}})
    _, _, path = fetch_update(site, tmp_path)
    members = {m.name: m.linkname or None for m in tarfile.open(path).getmembers()}
    assert members[member[0]] == member[1]
    site.control({"feed": {"archive": "noprogram"}})
    _, _, path = fetch_update(site, tmp_path)
    assert "kemroapp-quib-launcher/kemroapp-quib-launcher" not in tarfile.open(path).getnames()


def raw_get(site, path):
    """(head lines, body) of one GET, read to the end of the connection."""
    import socket
    with socket.create_connection(("127.0.0.1", site.port), timeout=10) as conn:
        conn.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := conn.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode().split("\r\n"), body


def test_body_delivery_switches(site):
    whole = site.get("/launcher/latest.json")[2]
    site.control({"routes": {"/launcher/latest.json": {"truncate": 10}}})
    head, body = raw_get(site, "/launcher/latest.json")
    assert f"Content-Length: {len(whole)}" in head and body == whole[:10]
    site.control({"routes": {"/launcher/latest.json": {"noLength": True}}})
    head, body = raw_get(site, "/launcher/latest.json")
    assert not any(line.startswith("Content-Length") for line in head) and body == whole
    site.control({"routes": {"/launcher/latest.json": {"announce": 123456}}})
    head, body = raw_get(site, "/launcher/latest.json")
    assert "Content-Length: 123456" in head and body == whole
    site.control({"routes": {"/launcher/latest.json": {"gzip": True, "chunkDelay": 0.01, "chunkSize": 7}}})
    head, body = raw_get(site, "/launcher/latest.json")
    import gzip
    assert "Content-Encoding: gzip" in head and gzip.decompress(body) == whole


def test_https_with_a_ca_of_its_own(update_keys, tmp_path):
    import ssl
    import urllib.request
    from standin_helpers import Server
    server = Server("quib_site.py", "--https", str(tmp_path / "tls"), "--update-key", str(update_keys / "test.key"))
    try:
        assert server.origin.startswith("http://")  # the helper's guess; the site said https
        origin = "https" + server.origin[4:]
        context = ssl.create_default_context(cafile=str(tmp_path / "tls" / "ca.pem"))
        with urllib.request.urlopen(origin + "/launcher/latest.json", context=context, timeout=10) as r:
            feed = json.loads(r.read())
        assert feed["platforms"]["linux-x86_64"]["url"].startswith(origin + "/launcher/")
        with pytest.raises(Exception):
            urllib.request.urlopen(origin + "/launcher/latest.json", context=ssl.create_default_context(), timeout=10)
    finally:
        server.stop()


def test_the_site_answers_while_its_update_is_still_being_made(update_keys, tmp_path):
    # The payload is a pipe nobody writes to yet, so packing the update cannot end until the test
    # lets it: meanwhile every other route answers, and the feed waits (here at most a second, then 503).
    import os
    from standin_helpers import Server
    payload = tmp_path / "payload"
    os.mkfifo(payload)
    # Should the site pack before it listens, its start would never end: the pipe is then fed after a
    # while, so that the test fails on what it checks instead of hanging.
    late = threading.Timer(60, lambda: payload.write_bytes(b"late"))
    late.start()
    server = Server("quib_site.py", "--update-key", str(update_keys / "test.key"), "--update-payload", str(payload),
                    "--feed-wait", "1")
    late.cancel()
    try:
        assert server.json("GET", "/catalog.json")[0] == 200
        assert server.get("/media/weather-desk/icon.png")[0] == 200
        assert server.json("GET", "/api/social/counts")[0] == 200
        assert server.json("GET", "/launcher/latest.json") == (
            503, {"error": "The stand-in site is still making the update feed."})
        with open(payload, "wb") as f:
            f.write(b"#!/bin/sh\necho the new launcher\n")
        feed, platform, archive = fetch_update(server, tmp_path)
        assert feed["version"] == "0.1.6"
        assert verifies(update_keys, archive, base64.b64decode(platform["signature"]).decode(), tmp_path)
        program = tarfile.open(archive).extractfile("kemroapp-quib-launcher/kemroapp-quib-launcher").read()
        assert program == b"#!/bin/sh\necho the new launcher\n"
    finally:
        server.stop()


def test_the_feed_port_serves_the_feed_over_https_beside_the_plain_catalogue(update_keys, tmp_path):
    import re
    import ssl
    import urllib.request
    from standin_helpers import Server
    tls = tmp_path / "feed-tls"
    server = Server("quib_site.py", "--feed-port", "0", "--feed-tls", str(tls), "--update-key",
                    str(update_keys / "test.key"), "--update-version", "0.1.5")
    try:
        second = server.proc.stdout.readline()
        match = re.fullmatch(r"its update feed: (https://127\.0\.0\.1:(\d+))/launcher/latest\.json \(trust (.+)\)\n", second)
        assert match and match.group(3) == str(tls / "ca.pem"), second
        feed_origin = match.group(1)
        trusted = ssl.create_default_context(cafile=str(tls / "ca.pem"))

        def https(path):
            try:
                with urllib.request.urlopen(feed_origin + path, context=trusted, timeout=30) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.read()

        status, body = https("/launcher/latest.json")
        feed = json.loads(body)
        assert status == 200 and feed["version"] == "0.1.5"
        url = feed["platforms"]["linux-x86_64"]["url"]
        assert url.startswith(feed_origin + "/launcher/")
        status, data = https(url[len(feed_origin):])
        (tmp_path / "update.tar.gz").write_bytes(data)
        signature = base64.b64decode(feed["platforms"]["linux-x86_64"]["signature"]).decode()
        assert status == 200 and verifies(update_keys, tmp_path / "update.tar.gz", signature, tmp_path)
        # The feed port serves the feed alone; the catalogue and the switches stay on the plain port,
        # where the feed is the same and a change to it shows on both.
        assert https("/catalog.json")[0] == 404
        assert https("/_control/requests")[0] == 404
        assert server.json("GET", "/catalog.json")[0] == 200
        assert server.json("GET", "/launcher/latest.json")[1]["platforms"]["linux-x86_64"]["url"] == url
        server.control({"feed": {"version": "0.1.6"}})
        assert json.loads(https("/launcher/latest.json")[1])["version"] == "0.1.6"
        with pytest.raises(urllib.error.URLError):
            urllib.request.urlopen(feed_origin + "/launcher/latest.json", context=ssl.create_default_context(),
                                   timeout=10)
    finally:
        server.stop()


def test_the_command_line(tmp_path):
    import sys
    from standin_helpers import STANDINS
    shown = subprocess.run([sys.executable, str(STANDINS / "quib_site.py"), "--help"], capture_output=True, text=True)
    assert shown.returncode == 0
    for switch in ("--port", "--update-program", "--https", "--feed-port", "--feed-tls", "--feed-wait", "--switches"):
        assert switch in shown.stdout
    alone = subprocess.run([sys.executable, str(STANDINS / "quib_site.py"), "--port", "0", "--feed-port", "0"],
                           capture_output=True, text=True, timeout=30)
    assert alone.returncode == 2 and "--feed-port and --feed-tls go together" in alone.stderr


def test_a_certificate_near_its_end_is_made_again(tmp_path):
    # A folder kept between runs (the demo's) must not come to hold a certificate that has run out.
    import sys
    from standin_helpers import STANDINS
    sys.path.insert(0, str(STANDINS))
    import quib_site
    folder = tmp_path / "tls"
    quib_site.make_tls(str(folder))
    first = (folder / "server.pem").read_bytes()
    quib_site.make_tls(str(folder))
    assert (folder / "server.pem").read_bytes() == first
    # A certificate with hours left is made again, with its CA.
    ca_before = (folder / "ca.pem").read_bytes()
    subprocess.run(["openssl", "x509", "-req", "-in", str(folder / "server.csr"), "-CA", str(folder / "ca.pem"),
                    "-CAkey", str(folder / "ca.key"), "-CAcreateserial", "-out", str(folder / "server.pem"),
                    "-days", "0"], check=True, capture_output=True)
    assert not quib_site.certificate_lasts(str(folder / "server.pem"), 86400)
    quib_site.make_tls(str(folder))
    assert quib_site.certificate_lasts(str(folder / "server.pem"), 86400)
    assert (folder / "ca.pem").read_bytes() != ca_before
