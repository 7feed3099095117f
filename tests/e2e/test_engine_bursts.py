"""Bursts of engine runs end to end: the real launcher and the stand-in engine at the descriptor limit
a desktop session commonly starts programs with."""

import json

from quib_e2e import free_port, wait_for, wait_for_bridge
from test_main_page import app_ports, fresh_site, home, package, site  # noqa: F401 (fixtures)

CALLS = 1000


def test_a_thousand_status_reads_at_once_under_a_limit_of_1024_descriptors_are_all_answered(
        launch, package, home, fresh_site, tmp_path):
    # Soft and hard limit alike, so the launcher cannot raise its own: its runs must take turns.
    limited = tmp_path / "limited" / package.name
    limited.parent.mkdir()
    limited.write_text(f'#!/bin/sh\nulimit -n 1024\nexec "{package}" "$@"\n')
    limited.chmod(0o755)
    session = launch(limited, env={"QUIB_LAUNCHER_HOME": str(home), "QUIB_STANDIN_SITE": fresh_site,
                                   "QUIB_STANDIN_DEVICES": f"http://127.0.0.1:{free_port()}/v1"})
    wait_for_bridge(session)
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
             what="the page to boot")
    session.execute_script("""
        const answers = window.__burst = [];
        for (let i = 0; i < arguments[0]; i++) {
          window.__QUIB__.invoke("quib_status").then(
            (value) => answers.push(Array.isArray(value.running) ? "ok" : JSON.stringify(value)),
            (error) => answers.push(JSON.stringify(error)));
        }""", CALLS)
    wait_for(lambda: session.execute_script("return window.__burst.length") == CALLS, timeout=600, interval=1,
             what="every status read to be answered")
    answers = session.execute_script("return window.__burst")
    failures = [answer for answer in answers if answer != "ok"]
    assert failures == [], f"{len(failures)} failed, the first: {json.loads(failures[0])}"
