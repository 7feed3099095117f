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
(raw text), bytes (the body's raw bytes in base64, sent with contentType as given and nothing added),
json (any JSON value), charset, contentType, headers (object), echo (a text: the answer is
{"error": that text with each "{token}" put as the token the request carried, as a careless site
would say it back), and for how the body goes
out: truncate (send only that many bytes of it, then close), noLength (no Content-Length; the
connection closes after the body), announce (this Content-Length whatever the body), gzip (the body
compressed once more, with Content-Encoding: gzip), chunkDelay (seconds between pieces of chunkSize
bytes, default 16384), reset (true: after the delay, drop the connection with a TCP reset instead
of answering).
With --https FOLDER the site speaks https only, with a certificate for 127.0.0.1 from a CA of its own
(FOLDER/ca.pem, made on first use with openssl; trust that file to reach the site).
With --feed-port PORT --feed-tls FOLDER it also serves the update feed and its files (the /launcher/
routes, nothing else) over https on PORT, with a CA of its own kept in FOLDER the same way; the feed
then names its download on that port. The catalogue keeps its plain http port.

Every route answers as soon as the port is open, except the feed and its files: the update archive is
packed and signed after the site starts listening (a whole program folder takes a few seconds), and
those routes wait for it (at most FEED_WAIT_SECONDS or --feed-wait, then 503).
"""

import argparse
import base64
import contextlib
import copy
import fnmatch
import gzip
import hashlib
import io
import json
import os
import re
import ssl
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
# A whole program folder is packed as a release is: by the release script's own packer.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scripts"))
DEFAULT_CATALOG = os.path.join(HERE, "catalog")
# The update archive is packed at every start of the site, so with gzip's fastest level: a program
# folder is tens of megabytes. Releases are packed by the release script at its own level.
FEED_GZIP_LEVEL = 1
# How long a request for the feed or its files waits for them to be made before it answers 503
# (--feed-wait).
FEED_WAIT_SECONDS = 300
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


def tar_gz(entries, level=9):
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
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0, compresslevel=level) as z:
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


def sign(data, key_path, trusted_comment, legacy=False):
    """The minisign signature file of data, as text: minisign's default (over the file's BLAKE2b
    hash) or, with `legacy`, its older form over the file itself."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "payload")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", key_path, "-m", path,
                        "-x", path + ".sig", "-t", trusted_comment],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(path + ".sig", encoding="utf-8") as f:
            return f.read()


def damage_signature(text, how):
    """The signature file `text` damaged the way `how` says (see the feed switch "signature")."""
    lines = text.split("\n")
    head = bytearray(base64.b64decode(lines[1]))
    if how == "flipsig":
        head[20] ^= 0x01
    elif how == "badalgo":
        head[0:2] = b"Ex"
    elif how == "comment":
        lines[2] = lines[2].replace("version:", "version:9")
    elif how == "truncated":
        return text[: len(text) // 2]
    lines[1] = base64.b64encode(bytes(head)).decode()
    return "\n".join(lines)


def certificate_lasts(cert, seconds):
    """Whether the certificate file `cert` is still valid `seconds` from now."""
    return subprocess.run(["openssl", "x509", "-checkend", str(seconds), "-noout", "-in", cert],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def make_tls(folder):
    """A CA and a certificate for 127.0.0.1 signed by it, in `folder` (made once, and made again when
    the certificate has less than a day left, since a folder such as the demo's is kept between runs):
    the context to serve with."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in
                                  ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    if not os.path.exists(cert) or not certificate_lasts(cert, 86400):
        quiet = {"check": True, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE}
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                        "-days", "30", "-subj", "/CN=quib stand-in test CA"], **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                        "-subj", "/CN=127.0.0.1"], **quiet)
        extensions = os.path.join(folder, "server.ext")
        with open(extensions, "w", encoding="utf-8") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                        "-out", cert + ".tmp", "-days", "30", "-extfile", extensions], **quiet)
        os.replace(cert + ".tmp", cert)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def throwaway_key(folder):
    """A key pair that is not the build's, for signatures the launcher must refuse."""
    key = os.path.join(folder, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s", key],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key


# ---------------------------------------------------------------- the site's state


class Site:
    def __init__(self, catalog_dir, update_key, update_version, update_payload, app_ports, origin,
                 update_program=None, feed_wait=FEED_WAIT_SECONDS):
        self.lock = threading.Lock()
        self.feed_wait = feed_wait
        self.catalog_dir = catalog_dir
        self.update_key = update_key
        self.update_payload = update_payload
        self.update_program = update_program
        self.program_archive = None   # packed once: a whole program folder takes a while
        self.origin = origin           # the site's own address (set by serve once its port is known)
        self.feed_origin = origin      # where the feed's download is (the feed port's, when it has one)
        # The feed is made from feed_settings when it is asked for, by one thread at a time (feed_lock,
        # never taken while holding `lock`), and kept until the settings change (feed_generation).
        self.feed_lock = threading.Lock()
        self.feed_generation = 0
        self.feed_made = None          # (generation, feed, files)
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
        self.change_feed(None)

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

    def change_feed(self, change):
        """Takes the feed switches back to the start (None) or changes some of them; the feed is made
        again when it is next asked for. Called with the site's lock held."""
        if change is None:
            self.feed_settings = dict(self.feed_defaults)
        else:
            if not isinstance(change, dict):
                raise ValueError("feed must be an object")
            self.feed_settings.update(change)
        self.feed_generation += 1

    def current_feed(self):
        """(feed, files by path) for the feed switches as they are now, made when they changed since the
        last time; None when another thread's making of it does not end within feed_wait seconds."""
        if not self.feed_lock.acquire(timeout=self.feed_wait):
            return None
        try:
            with self.lock:
                generation, settings = self.feed_generation, dict(self.feed_settings)
            if self.feed_made is None or self.feed_made[0] != generation:
                self.feed_made = (generation, *self.build_feed(settings))
            return self.feed_made[1], self.feed_made[2]
        finally:
            self.feed_lock.release()

    def prepare_feed(self):
        """Makes the feed on a thread of its own, so that the first launcher to ask finds it ready."""
        def run():
            try:
                self.current_feed()
            except BaseException as e:  # said again to whoever asks for the feed
                print(f"quib site stand-in: the update feed could not be made: {e}", file=sys.stderr, flush=True)
        threading.Thread(target=run, daemon=True).start()

    def build_feed(self, s):
        """The feed and its files (feed, {path: bytes}) from the feed switches `s`:
        version, notes, pub_date: the feed's members (version also names the archive);
        signedVersion: the version the signature's trusted comment names (default: version);
        signature: good, legacy (minisign -l), otherkey, tampered (the archive changed after signing),
          flipsig, badalgo, comment (the trusted comment changed after signing), truncated, missing;
        archive: good, dotdot, absolute, symlink (to /etc/passwd), linkout (../.. out of the folder),
          fileasdir (a file where a folder must go), noprogram (all but good only for the small
          stand-in program; a whole program folder, --update-program, is packed as releases are);
        url: the download address to put in the feed instead of the site's own;
        platform: the feed's platform key instead of this machine's."""
        version = s["version"]
        name = f"kemroapp-quib-launcher-{str(version).strip()}-{PLATFORM}.tar.gz"
        top = "kemroapp-quib-launcher"
        bad = s.get("archive", "good")
        entries = []
        if not self.update_program:
            if self.update_payload:
                with open(self.update_payload, "rb") as f:
                    program = (f.read(), 0o755)
            else:
                program = (f"#!/bin/sh\necho 'Kemro App Quib {version} (stand-in release)'\n".encode(), 0o755)
            entries = [(f"{top}/kemroapp-quib-launcher", *program), (f"{top}/VERSION", f"{version}\n".encode(), 0o644)]
        if bad == "noprogram":
            entries = [e for e in entries if e[0] != f"{top}/kemroapp-quib-launcher"]
        if bad == "dotdot":
            entries.append((f"{top}/../../escaped.txt", b"outside\n", 0o644))
        elif bad == "absolute":
            entries.append(("/tmp/quib-standin-absolute.txt", b"outside\n", 0o644))
        elif bad == "symlink":
            entries.append((f"{top}/link", None, "/etc/passwd"))
        elif bad == "linkout":
            entries.append((f"{top}/link", None, "../../outside"))
        elif bad == "fileasdir":
            entries.append((f"{top}/runtime-file", b"a file\n", 0o644))
            entries.append((f"{top}/runtime-file/inside.txt", b"inside\n", 0o644))
        if self.update_program:
            if self.program_archive is None:
                import release  # noqa: E402  (scripts/release.py)
                self.program_archive = release.pack(self.update_program, level=FEED_GZIP_LEVEL)
            data = self.program_archive
        else:
            data = tar_gz(entries, level=FEED_GZIP_LEVEL)
        signature = None
        how = s.get("signature", "good")
        if how != "missing" and self.update_key:
            key = self.update_key
            if how == "otherkey":
                self.other_key = self.other_key or throwaway_key(self.tmp.name)
                key = self.other_key
            signed = str(s.get("signedVersion", version)).strip()
            comment = f"timestamp:{int(time.time())}\tfile:{name}\tversion:{signed}"
            signature = sign(data, key, comment, legacy=(how == "legacy"))
            if how == "tampered":
                data = data[:-1] + bytes([data[-1] ^ 0x01])
            elif how in ("flipsig", "badalgo", "comment", "truncated"):
                signature = damage_signature(signature, how)
        files = {f"/launcher/{name}": data}
        if signature is not None:
            files[f"/launcher/{name}.sig"] = signature.encode()
        platform = {"url": s.get("url") or f"{self.feed_origin}/launcher/{name}"}
        if signature is not None:
            platform["signature"] = base64.b64encode(signature.encode()).decode()
        feed = {"version": version, "notes": s.get("notes"), "pub_date": s.get("pub_date"),
                "platforms": {s.get("platform") or PLATFORM: platform}}
        return feed, files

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


def make_handler(site, feed_only=False):
    """The request handler; with `feed_only` it serves the /launcher/ routes alone (the feed port)."""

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
                if "echo" in override:
                    auth = self.headers.get("Authorization") or ""
                    sent = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
                    body = {"error": str(override["echo"]).replace("{token}", sent)}
                if "bytes" in override:
                    body = base64.b64decode(override["bytes"])
                    kind = override.get("contentType") or "application/octet-stream"
                kind = override.get("contentType") or kind
                charset = override.get("charset")
                headers.update(override.get("headers") or {})
            if isinstance(body, (bytes, bytearray)):
                data = bytes(body)
            else:
                text = body if isinstance(body, str) else json.dumps(body, ensure_ascii=False)
                data = text.encode(charset or "utf-8", errors="replace")
                kind = f"{kind}; charset={charset or 'utf-8'}"
            override = override or {}
            if override.get("gzip"):
                data = gzip.compress(data, mtime=0)
                headers["Content-Encoding"] = "gzip"
            self.send_response(status)
            self.send_header("Content-Type", kind)
            if override.get("noLength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(override.get("announce", len(data))))
            for name, value in headers.items():
                self.send_header(name, str(value))
            self.end_headers()
            if self.command == "HEAD":
                return
            if "truncate" in override:
                data = data[: int(override["truncate"])]
                self.close_connection = True
            if "announce" in override:
                self.close_connection = True
            pause = float(override.get("chunkDelay") or 0)
            if pause:
                size = int(override.get("chunkSize") or 16384)
                for at in range(0, len(data), size):
                    self.wfile.write(data[at:at + size])
                    self.wfile.flush()
                    time.sleep(pause)
            else:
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
            if path.startswith("/_control") and not feed_only:
                return self.control(path, body)
            self.record(body)
            with site.lock:
                site.in_flight += 1
                site.most_at_once = max(site.most_at_once, site.in_flight)
            try:
                if self.command in ("GET", "HEAD") and path.startswith("/launcher/"):
                    answer = self.feed_route(path)
                elif feed_only:
                    answer = 404, {"error": "This port serves only the launcher's update feed."}
                else:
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
                            site.change_feed(change["feed"])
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

        def feed_route(self, path):
            """Gives (status, body[, content type]) for a /launcher/ path, once the feed is made; called
            without the site's lock."""
            try:
                made = site.current_feed()
            except (Exception, SystemExit) as e:  # the release packer says what stopped it with SystemExit
                return 500, {"error": f"The stand-in site could not make the update feed: {e}"}
            if made is None:
                return 503, {"error": "The stand-in site is still making the update feed."}
            feed, files = made
            if path == "/launcher/latest.json":
                return 200, feed
            if path in files:
                kind = "text/plain; charset=utf-8" if path.endswith(".sig") else "application/gzip"
                return 200, files[path], kind
            return 404, {"error": "Nothing here."}

        def public_view(self, app_id, token):
            view = site.view(app_id, token)
            view["comments"] = [clean_comment(c) for c in view["comments"]]
            return view

    return Handler


class TlsServer(ThreadingHTTPServer):
    """The same server over TLS; each connection's handshake happens on its own thread."""

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, peer = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), peer

    def handle_error(self, request, client_address):
        pass  # a client that gives up on the handshake is no news

    def shutdown_request(self, request):
        # A connection ends with TLS's own close notice, as web servers end theirs: a body without a
        # length ends with the connection, and a client cannot tell that from one cut short without it.
        with contextlib.suppress(OSError, ValueError):
            request.settimeout(2)
            request.unwrap()
        super().shutdown_request(request)


def serve(port, catalog_dir=DEFAULT_CATALOG, update_key=None, update_version="0.1.6", update_payload=None,
          app_ports=None, origin=None, tls_folder=None, update_program=None, feed_port=None, feed_tls=None,
          feed_wait=FEED_WAIT_SECONDS):
    """Builds the server (listening, not yet serving; the caller runs serve_forever) and, with
    `feed_port`, the feed's https server as server.feed_server (None without). Everything the routes
    need, bar the feed, is made before a port opens, so that the site answers as soon as it listens."""
    site = Site(catalog_dir, update_key, update_version, update_payload, app_ports or {}, None, update_program,
                feed_wait)
    context = make_tls(tls_folder) if tls_folder else None
    feed_context = make_tls(feed_tls) if feed_port is not None else None
    if context:
        server = TlsServer(("127.0.0.1", port), make_handler(site), context)
    else:
        server = ThreadingHTTPServer(("127.0.0.1", port), make_handler(site))
    server.daemon_threads = True
    scheme = "https" if tls_folder else "http"
    site.origin = site.feed_origin = (origin or f"{scheme}://127.0.0.1:{server.server_address[1]}").rstrip("/")
    server.feed_server = None
    if feed_port is not None:
        try:
            feed_server = TlsServer(("127.0.0.1", feed_port), make_handler(site, feed_only=True), feed_context)
        except OSError:
            server.server_close()
            raise
        feed_server.daemon_threads = True
        site.feed_origin = f"https://127.0.0.1:{feed_server.server_address[1]}"
        server.feed_server = feed_server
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
    parser.add_argument("--update-program", help="a program folder to ship whole in the update archive")
    parser.add_argument("--https", metavar="FOLDER",
                        help="speak https with a certificate from a CA of its own kept in FOLDER (ca.pem)")
    parser.add_argument("--feed-port", type=int, metavar="PORT",
                        help="also serve the update feed and its files over https on PORT (0 picks one); the "
                             "feed then names its download there")
    parser.add_argument("--feed-tls", metavar="FOLDER",
                        help="with --feed-port: the feed port's CA and certificate, kept in FOLDER (ca.pem)")
    parser.add_argument("--feed-wait", type=float, default=FEED_WAIT_SECONDS, metavar="SECONDS",
                        help="how long a request for the feed waits for it to be made before it answers 503 "
                             f"(default {FEED_WAIT_SECONDS})")
    parser.add_argument("--app-ports", help="usual ports of apps instead of the catalogue's: id=port,id=port")
    parser.add_argument("--switches", help="a JSON file of control changes to apply at start (as POST /_control)")
    args = parser.parse_args(argv)
    if (args.feed_port is None) != (args.feed_tls is None):
        parser.error("--feed-port and --feed-tls go together")
    try:
        server = serve(args.port, args.catalog, args.update_key, args.update_version, args.update_payload,
                       parse_ports(args.app_ports), tls_folder=args.https, update_program=args.update_program,
                       feed_port=args.feed_port, feed_tls=args.feed_tls, feed_wait=args.feed_wait)
    except OSError as e:
        print(f"quib site stand-in: could not listen on 127.0.0.1: {e.strerror or e}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print(f"quib site stand-in: openssl could not make the certificates: {e.stderr.decode(errors='replace').strip()}",
              file=sys.stderr)
        return 1
    site = server.site
    if args.switches:
        with open(args.switches, encoding="utf-8") as f:
            change = json.load(f)
        site.routes.update(change.get("routes") or {})
        site.tokens.update(change.get("tokens") or {})
        for app_id, version in (change.get("versions") or {}).items():
            site.set_version(app_id, version)
        if change.get("feed"):
            site.change_feed(change["feed"])
    if server.feed_server:
        threading.Thread(target=server.feed_server.serve_forever, daemon=True).start()
    site.prepare_feed()
    print(f"quib site stand-in on {site.origin}", flush=True)
    if server.feed_server:
        print(f"its update feed: {site.feed_origin}/launcher/latest.json (trust {os.path.join(args.feed_tls, 'ca.pem')})",
              flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if server.feed_server:
            server.feed_server.server_close()
        site.tmp.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
