"""Our own small quib site: the catalogue, the social routes and the launcher's update feed.

Routes:
  GET  /catalog.json                 the catalogue the quib engine reads (ids, versions, archives, checksums)
  GET  /manifests/<id>.json          an app's manifest
  GET  /media/<id>/icon.png          an app's icon (PNG, drawn at start)
  GET  /media/<id>/header.png        an app's header picture (PNG)
  GET  /archives/<id>-<version>.tar.gz   an app's download
  GET  /api/seeds/mine               200 for an accepted token, 401 otherwise
  GET  /api/seeds/<id>/social        the app's social view (token optional)
  POST /api/seeds/<id>/seed          gives or takes back the token's seed
  POST /api/seeds/<id>/comments      {"text"}: adds a comment (a verified account only)
  GET  /api/social/counts            {"apps": {id: {"seeds", "comments"}}}
  GET  /launcher/latest.json         the launcher's update feed
  GET  /launcher/<file>[.sig]        the signed update archive and its minisign signature
Control (tests only):
  POST /_control                     JSON: {"routes": {pattern: override}, "versions": {id: version},
                                     "ports": {id: port}, "tokens": {token: "ok"/"unverified"/"rejected"},
                                     "feed": {...}, "reset": true}
  GET  /_control/requests            every request seen: method, path, headers, body; and mostAtOnce,
                                     the most requests that were being answered at the same time
  DELETE /_control/requests          forget them (and start counting mostAtOnce again)
An override (for the paths matching a shell-style pattern) may hold: status, delay (seconds), body
(raw text), json (any JSON value), charset, contentType, headers (object), reset (true: after the
delay, drop the connection with a TCP reset instead of answering).
"""

import argparse
import base64
import copy
import fnmatch
import gzip
import hashlib
import io
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CATALOG = os.path.join(HERE, "catalog")
TOKEN = re.compile(r"^quib_[0-9a-f]{40}$")
PLATFORM = "linux-x86_64"

SOCIAL_START = {
    "weather-desk": {"seeds": 12, "comments": [
        {"id": "c1", "author": {"handle": "jurgen", "name": "Jürgen Maier", "avatar": None},
         "text": "Grüße aus Linz: it was right about the rain.", "at": "2026-12-01T08:15:00Z"},
        {"id": "c2", "author": {"handle": None, "name": "Lea", "avatar": None},
         "text": "Small and quick. Exactly what I wanted.", "at": "2026-12-03T17:40:00Z"}]},
    "voice-notes": {"seeds": 3, "comments": []},
    "photo-sorter": {"seeds": 0, "comments": []},
    "quib-charts": {"seeds": 1, "comments": []},
}


# ---------------------------------------------------------------- pictures


def png(width, height, pixel):
    """A PNG of RGBA pixels, pixel(x, y) -> (r, g, b, a), made with the standard library."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def icon_png(color):
    r, g, b = color

    def pixel(x, y):
        dx, dy = x - 31.5, y - 31.5
        if dx * dx + dy * dy <= 14 * 14:
            return (255, 255, 255, 255)
        if max(abs(dx), abs(dy)) <= 30:
            return (r, g, b, 255)
        return (0, 0, 0, 0)

    return png(64, 64, pixel)


def header_png(color):
    r, g, b = color

    def pixel(x, y):
        t = x / 479
        return (int(r + (255 - r) * t * 0.6), int(g + (255 - g) * t * 0.6), int(b + (255 - b) * t * 0.6), 255)

    return png(480, 120, pixel)


# ---------------------------------------------------------------- archives


def tar_gz(entries):
    """A reproducible .tar.gz of (name, bytes, mode) entries; symlinks as (name, None, target)."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data, extra in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if data is None:
                info.type = tarfile.SYMTYPE
                info.linkname = extra
                tar.addfile(info)
            else:
                info.size = len(data)
                info.mode = extra
                tar.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0) as z:
        z.write(raw.getvalue())
    return out.getvalue()


def app_archive(folder, common, version):
    entries = []
    for root in (os.path.join(folder, "files"), common):
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                if name.endswith(".pyc"):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, "rb") as f:
                    entries.append((os.path.relpath(path, root), f.read(), 0o644))
    entries.append(("VERSION", (version + "\n").encode(), 0o644))
    entries.sort(key=lambda e: e[0])
    return tar_gz(entries)


def sign(data, key_path, trusted_comment):
    """The minisign signature file of data, as text."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "payload")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", key_path, "-m", path, "-x", path + ".sig", "-t", trusted_comment],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(path + ".sig", encoding="utf-8") as f:
            return f.read()


def throwaway_key(folder):
    """A key pair that is not the build's, for signatures the launcher must refuse."""
    key = os.path.join(folder, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s", key],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key


# ---------------------------------------------------------------- the site's state


class Site:
    def __init__(self, catalog_dir, update_key, update_version, update_payload, app_ports, origin):
        self.lock = threading.Lock()
        self.catalog_dir = catalog_dir
        self.update_key = update_key
        self.update_payload = update_payload
        self.origin = origin
        self.tmp = tempfile.TemporaryDirectory(prefix="quib-site-")
        self.other_key = None
        self.manifests = {}
        self.pictures = {}
        for app_id in sorted(os.listdir(catalog_dir)):
            path = os.path.join(catalog_dir, app_id, "manifest.json")
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    manifest = json.load(f)
                if app_id in app_ports:
                    manifest["requires"]["ports"] = [app_ports[app_id]]
                self.manifests[app_id] = manifest
                color = manifest.get("color") or [90, 90, 90]
                self.pictures[f"/media/{app_id}/icon.png"] = icon_png(color)
                self.pictures[f"/media/{app_id}/header.png"] = header_png(color)
        self.base_versions = {i: m["version"] for i, m in self.manifests.items()}
        self.in_flight = 0   # requests being answered now (control requests aside)
        self.feed_defaults = {"version": update_version, "notes": f"Kemro App Quib {update_version}: small mends.",
                              "pub_date": "2026-12-01T09:30:00Z", "archive": "good", "signature": "good"}
        self.reset()

    def reset(self):
        self.routes = {}
        self.tokens = {}
        self.requests = []
        self.most_at_once = self.in_flight
        self.archives = {}
        self.catalog_entries = {}
        self.social = copy.deepcopy(SOCIAL_START)
        for app_id in self.manifests:
            self.social.setdefault(app_id, {"seeds": 0, "comments": []})
            self.social[app_id]["mine"] = set()
            self.manifests[app_id]["version"] = self.base_versions[app_id]
            self.build_app(app_id)
        self.feed_settings = dict(self.feed_defaults)
        self.build_feed()

    def build_app(self, app_id):
        manifest = self.manifests[app_id]
        version = manifest["version"]
        entry = {"id": app_id, "name": manifest["name"], "pitch": manifest.get("pitch"), "version": version,
                 "release": manifest.get("release", "ready"), "notes": manifest.get("notes")}
        if entry["release"] == "ready":
            data = app_archive(os.path.join(self.catalog_dir, app_id), os.path.join(self.catalog_dir, "common"),
                               version)
            name = f"/archives/{app_id}-{version}.tar.gz"
            self.archives[name] = data
            entry.update({"archive": name, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()})
        self.catalog_entries[app_id] = entry

    def set_version(self, app_id, version):
        manifest = self.manifests[app_id]
        manifest["version"] = version
        manifest["notes"] = f"{manifest['name']} {version}: what changed since {self.base_versions[app_id]}."
        self.build_app(app_id)

    def build_feed(self):
        s = self.feed_settings
        version = s["version"]
        name = f"kemroapp-quib-launcher-{version}-{PLATFORM}.tar.gz"
        if self.update_payload:
            with open(self.update_payload, "rb") as f:
                program = (f.read(), 0o755)
        else:
            program = (f"#!/bin/sh\necho 'Kemro App Quib {version} (stand-in release)'\n".encode(), 0o755)
        entries = [("kemroapp-quib-launcher/kemroapp-quib-launcher", *program),
                   ("kemroapp-quib-launcher/VERSION", f"{version}\n".encode(), 0o644)]
        bad = s.get("archive", "good")
        if bad == "dotdot":
            entries.append(("kemroapp-quib-launcher/../../escaped.txt", b"outside\n", 0o644))
        elif bad == "absolute":
            entries.append(("/tmp/quib-standin-absolute.txt", b"outside\n", 0o644))
        elif bad == "symlink":
            entries.append(("kemroapp-quib-launcher/link", None, "/etc/passwd"))
        data = tar_gz(entries)
        signature = None
        how = s.get("signature", "good")
        if how != "missing" and self.update_key:
            key = self.update_key
            if how == "otherkey":
                self.other_key = self.other_key or throwaway_key(self.tmp.name)
                key = self.other_key
            signature = sign(data, key, f"timestamp:{int(time.time())}\tfile:{name}")
            if how == "tampered":
                data = data[:-1] + bytes([data[-1] ^ 0x01])
        self.feed_files = {f"/launcher/{name}": data}
        if signature is not None:
            self.feed_files[f"/launcher/{name}.sig"] = signature.encode()
        platform = {"url": f"{self.origin}/launcher/{name}"}
        if signature is not None:
            platform["signature"] = base64.b64encode(signature.encode()).decode()
        self.feed = {"version": version, "notes": s.get("notes"), "pub_date": s.get("pub_date"),
                     "platforms": {PLATFORM: platform}}

    def token_state(self, headers):
        auth = headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None, "none"
        token = auth[len("Bearer "):]
        state = self.tokens.get(token)
        if state is None:
            state = "ok" if TOKEN.match(token) else "rejected"
        return token, state

    def view(self, app_id, token):
        s = self.social[app_id]
        seeds = s["seeds"] + len(s["mine"])
        return {"seeds": seeds, "thumbs": seeds, "mine": token in s["mine"],
                "comments": [dict(c, canDelete=c.get("by") == token and token is not None) for c in s["comments"]]}


def clean_comment(comment):
    return {k: v for k, v in comment.items() if k != "by"}


# ---------------------------------------------------------------- HTTP


def make_handler(site):
    class Handler(BaseHTTPRequestHandler):
        server_version = "QuibSiteStandin/1"
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass  # quiet: requests carry tokens, and the recorder keeps what tests need

        def reply(self, status, body, kind="application/json", headers=None):
            path = self.path.split("?")[0]
            with site.lock:
                override = next((o for p, o in site.routes.items() if fnmatch.fnmatchcase(path, p)), None)
            headers = dict(headers or {})
            charset = None
            if override:
                time.sleep(float(override.get("delay") or 0))
                if override.get("reset"):
                    return self.reset_connection()
                if "status" in override:
                    status = int(override["status"])
                    if "body" not in override and "json" not in override:
                        body = {"error": f"The stand-in site was told to answer {status}."}
                if "json" in override:
                    body = override["json"]
                if "body" in override:
                    body = override["body"]
                    kind = override.get("contentType") or "text/plain"
                kind = override.get("contentType") or kind
                charset = override.get("charset")
                headers.update(override.get("headers") or {})
            if isinstance(body, (bytes, bytearray)):
                data = bytes(body)
            else:
                text = body if isinstance(body, str) else json.dumps(body, ensure_ascii=False)
                data = text.encode(charset or "utf-8", errors="replace")
                kind = f"{kind}; charset={charset or 'utf-8'}"
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            for name, value in headers.items():
                self.send_header(name, str(value))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def reset_connection(self):
            # A close with a zero linger time sends a reset: the client sees its connection torn
            # down without any answer.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
            self.close_connection = True

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def record(self, body):
            with site.lock:
                site.requests.append({"method": self.command, "path": self.path,
                                      "headers": {k: v for k, v in self.headers.items()},
                                      "body": body.decode("utf-8", "replace")})

        def do_GET(self):
            self.handle_any(b"")

        def do_HEAD(self):
            self.handle_any(b"")

        def do_POST(self):
            self.handle_any(self.read_body())

        def do_DELETE(self):
            self.handle_any(self.read_body())

        def handle_any(self, body):
            path = self.path.split("?")[0]
            if path.startswith("/_control"):
                return self.control(path, body)
            self.record(body)
            with site.lock:
                site.in_flight += 1
                site.most_at_once = max(site.most_at_once, site.in_flight)
            try:
                with site.lock:
                    answer = self.route(path, body)
                return self.reply(*answer)
            finally:
                with site.lock:
                    site.in_flight -= 1

        def control(self, path, body):
            if path == "/_control/requests":
                with site.lock:
                    if self.command == "DELETE":
                        site.requests.clear()
                        site.most_at_once = site.in_flight
                    seen = copy.deepcopy(site.requests)
                    most = site.most_at_once
                return self.reply(200, {"requests": seen, "mostAtOnce": most})
            if path == "/_control" and self.command == "POST":
                try:
                    change = json.loads(body or b"{}")
                    if not isinstance(change, dict):
                        raise ValueError
                    with site.lock:
                        if change.get("reset"):
                            site.reset()
                        site.routes.update(change.get("routes") or {})
                        for pattern, value in (change.get("routes") or {}).items():
                            if value is None:
                                site.routes.pop(pattern, None)
                        site.tokens.update(change.get("tokens") or {})
                        for app_id, version in (change.get("versions") or {}).items():
                            site.set_version(app_id, version)
                        for app_id, port in (change.get("ports") or {}).items():
                            site.manifests[app_id]["requires"]["ports"] = [int(port)]
                        if change.get("feed"):
                            site.feed_settings.update(change["feed"])
                            site.build_feed()
                    return self.reply(200, {"ok": True})
                except (ValueError, KeyError, TypeError, subprocess.CalledProcessError) as e:
                    return self.reply(400, {"error": f"That control change did not work: {e}"})
            return self.reply(404, {"error": "No such control."})

        def route(self, path, body):
            """Gives (status, body[, content type[, headers]]); called with the site's lock held."""
            if self.command in ("GET", "HEAD"):
                if path == "/catalog.json":
                    return 200, {"apps": list(site.catalog_entries.values())}
                m = re.fullmatch(r"/manifests/([a-z0-9-]+)\.json", path)
                if m:
                    manifest = site.manifests.get(m.group(1))
                    if manifest is None:
                        return 404, {"error": f"There is no app called {m.group(1)}."}
                    return 200, manifest
                if path in site.pictures:
                    return 200, site.pictures[path], "image/png"
                if path in site.archives:
                    return 200, site.archives[path], "application/gzip"
                if path == "/launcher/latest.json":
                    return 200, site.feed
                if path in site.feed_files:
                    kind = "text/plain; charset=utf-8" if path.endswith(".sig") else "application/gzip"
                    return 200, site.feed_files[path], kind
                if path == "/api/social/counts":
                    return 200, {"apps": {i: {"seeds": site.view(i, None)["seeds"],
                                              "comments": len(s["comments"])} for i, s in site.social.items()}}
                if path == "/api/seeds/mine":
                    token, state = site.token_state(self.headers)
                    if state in ("none", "rejected"):
                        return 401, {"error": "That token is not one of ours."}
                    return 200, {"seeds": sorted(i for i, s in site.social.items() if token in s["mine"])}
            m = re.fullmatch(r"/api/seeds/([^/]+)/(social|seed|comments)", path)
            if m:
                app_id, what = m.groups()
                if app_id not in site.social:
                    return 404, {"error": f"There is no app called {app_id}."}
                token, state = site.token_state(self.headers)
                if what == "social" and self.command == "GET":
                    return 200, self.public_view(app_id, token if state in ("ok", "unverified") else None)
                if self.command != "POST":
                    return 405, {"error": "That route takes POST."}
                if state in ("none", "rejected"):
                    return 401, {"error": "Sign in first."}
                social = site.social[app_id]
                if what == "seed":
                    if token in social["mine"]:
                        social["mine"].discard(token)
                    else:
                        social["mine"].add(token)
                    return 200, self.public_view(app_id, token)
                if state == "unverified":
                    return 403, {"error": "Comments need a verified Kemro."}
                try:
                    text = json.loads(body)["text"]
                    if not isinstance(text, str) or not text.strip():
                        raise ValueError
                except (ValueError, KeyError, TypeError):
                    return 400, {"error": "Send {\"text\": \"...\"}."}
                social["comments"].append({"id": f"c{sum(len(s['comments']) for s in site.social.values()) + 1}",
                                           "author": {"handle": "you", "name": "You", "avatar": None},
                                           "text": text, "at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                                           "by": token})
                return 200, self.public_view(app_id, token)
            return 404, {"error": "Nothing here."}

        def public_view(self, app_id, token):
            view = site.view(app_id, token)
            view["comments"] = [clean_comment(c) for c in view["comments"]]
            return view

    return Handler


def serve(port, catalog_dir=DEFAULT_CATALOG, update_key=None, update_version="0.1.6", update_payload=None,
          app_ports=None, origin=None):
    """Builds the server (not yet serving); the caller runs serve_forever."""
    server = ThreadingHTTPServer(("127.0.0.1", port), None)
    server.daemon_threads = True
    actual = server.server_address[1]
    site = Site(catalog_dir, update_key, update_version, update_payload, app_ports or {},
                (origin or f"http://127.0.0.1:{actual}").rstrip("/"))
    server.RequestHandlerClass = make_handler(site)
    server.site = site
    return server


def parse_ports(text):
    ports = {}
    for part in (text or "").split(","):
        if part.strip():
            app_id, _, port = part.partition("=")
            ports[app_id.strip()] = int(port)
    return ports


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="quib_site", description="A stand-in quib site on 127.0.0.1: catalogue, social routes, update feed.")
    parser.add_argument("--port", type=int, default=47811, help="the port to listen on (default 47811; 0 picks one)")
    parser.add_argument("--catalog", default=DEFAULT_CATALOG, help="the folder of demo apps")
    parser.add_argument("--update-key", help="the minisign secret key (no password) that signs update archives")
    parser.add_argument("--update-version", default="0.1.6", help="the launcher version the feed offers")
    parser.add_argument("--update-payload", help="a file to ship as the launcher program in the update archive")
    parser.add_argument("--app-ports", help="usual ports of apps instead of the catalogue's: id=port,id=port")
    parser.add_argument("--switches", help="a JSON file of control changes to apply at start (as POST /_control)")
    args = parser.parse_args(argv)
    server = serve(args.port, args.catalog, args.update_key, args.update_version, args.update_payload,
                   parse_ports(args.app_ports))
    if args.switches:
        with open(args.switches, encoding="utf-8") as f:
            change = json.load(f)
        site = server.site
        site.routes.update(change.get("routes") or {})
        site.tokens.update(change.get("tokens") or {})
        for app_id, version in (change.get("versions") or {}).items():
            site.set_version(app_id, version)
        if change.get("feed"):
            site.feed_settings.update(change["feed"])
            site.build_feed()
    print(f"quib site stand-in on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        server.site.tmp.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
