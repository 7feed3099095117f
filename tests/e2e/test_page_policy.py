"""The security policy of our own pages, seen from inside the real launcher's main page: scripts
only from our assets, inline styles allowed, images from our assets and the catalogue site only,
no network connection at all, and the two typefaces from our assets, each drawing its own weights."""

import http.server
import threading
import urllib.parse

import pytest

from quib_e2e import REPO, wait_for_bridge
from test_launcher import LAUNCHER, installed, invoke_text  # noqa: F401  (fixtures)

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")

PICTURE = (REPO / "ui" / "brand" / "kemro-logo.svg").read_bytes()


class PictureServer:
    """Serves one SVG picture on 127.0.0.1 and keeps the paths it was asked for."""

    def __init__(self, port=0):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/svg+xml")
                self.send_header("Content-Length", str(len(PICTURE)))
                self.end_headers()
                self.wfile.write(PICTURE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def page(launch, installed, home):  # noqa: F811
    session = launch(installed, env={"QUIB_LAUNCHER_HOME": str(home)})
    wait_for_bridge(session)
    return session


@pytest.fixture
def servers(page):
    """The catalogue site (the origin this build has built in) and another origin, both serving the
    same picture."""
    site = invoke_text(page, "launcher_info")["site"]
    parsed = urllib.parse.urlsplit(site)
    if parsed.hostname != "127.0.0.1":
        pytest.skip(f"this build's catalogue origin {site} is not a loopback address")
    catalogue = PictureServer(parsed.port)
    other = PictureServer()
    yield catalogue, other
    catalogue.close()
    other.close()


def run(session, body):
    return session.execute_async_script("const done = arguments[arguments.length - 1];\n" + body)


def test_an_inline_script_does_not_run_while_an_inline_style_applies(page):
    ran = run(page, """
        window.inlineRan = false;
        const script = document.createElement("script");
        script.textContent = "window.inlineRan = true;";
        document.body.appendChild(script);
        setTimeout(() => done(window.inlineRan), 200);
    """)
    assert ran is False
    width = run(page, """
        const box = document.createElement("div");
        box.setAttribute("style", "width: 123px; display: block");
        document.body.appendChild(box);
        done(getComputedStyle(box).width);
    """)
    assert width == "123px"


def load_picture(session, url):
    return run(session, """
        const picture = new Image();
        picture.onload = () => done("loaded");
        picture.onerror = () => done("blocked");
        picture.src = arguments[0];
    """.replace("arguments[0]", repr(url)))


def test_pictures_load_from_the_catalogue_site_only(page, servers):
    catalogue, other = servers
    assert load_picture(page, catalogue.origin + "/icons/demo.svg") == "loaded"
    assert load_picture(page, other.origin + "/icons/demo.svg") == "blocked"
    assert catalogue.requests == ["/icons/demo.svg"]
    assert other.requests == []


def test_no_fetch_reaches_any_web_address(page, servers):
    catalogue, other = servers
    for origin in (catalogue.origin, other.origin):
        outcome = run(page, f"""
            fetch({origin + '/api'!r}).then(() => done("fetched"), () => done("blocked"));
        """)
        assert outcome == "blocked"
    assert catalogue.requests == [] and other.requests == []


def test_the_two_typefaces_load_from_our_assets(page):
    faces = run(page, """
        Promise.all([document.fonts.load("700 20px Fraunces"), document.fonts.load("400 16px Nunito")])
          .then((sets) => done(sets.map((set) => set.map((face) => [face.family, face.status]))),
                (error) => done(String(error)));
    """)
    assert faces == [[["Fraunces", "loaded"]], [["Nunito", "loaded"]]]


def drawn_widths(session, probes):
    """The width of one line of text drawn in each of `probes` (family, weight, variation settings),
    with the engine's own bold switched off, once the faces have loaded."""
    return run(session, """
        const probes = arguments[0];
        const text = "Plant, start and open your apps";
        Promise.all(probes.map(([family, weight]) => document.fonts.load(`${weight} 40px ${family}`))).then(() => {
          done(probes.map(([family, weight, variation]) => {
            const probe = document.createElement("span");
            probe.textContent = text;
            probe.style.cssText = "position: absolute; left: 0; top: 0; white-space: nowrap; font-size: 40px; " +
              `font-synthesis: none; font-family: ${family}; font-weight: ${weight}; font-variation-settings: ${variation}`;
            document.body.appendChild(probe);
            const width = probe.getBoundingClientRect().width;
            probe.remove();
            return width;
          }));
        }, (error) => done(String(error)));
    """.replace("arguments[0]", repr(probes)))


def test_bold_text_is_drawn_by_the_typeface_itself(page):
    # With the engine's own bold off, 700 only looks different from 400 when the face itself has that
    # weight; and each weight must be the font's own drawing at that weight (its weight axis set so).
    nunito = drawn_widths(page, [["Nunito", 400, "normal"], ["Nunito", 700, "normal"],
                                 ["Nunito", 400, "'wght' 400"], ["Nunito", 700, "'wght' 700"]])
    assert nunito[0] != nunito[1]
    assert nunito[0] == nunito[2] and nunito[1] == nunito[3]
    # The display face is drawn at 700, and its weight axis is live.
    fraunces = drawn_widths(page, [["Fraunces", 700, "normal"], ["Fraunces", 700, "'wght' 700"],
                                   ["Fraunces", 700, "'wght' 400"]])
    assert fraunces[0] == fraunces[1] != fraunces[2]
