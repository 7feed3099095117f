#!/usr/bin/env bash
# Runs the platform benchmarks on the test build (built first when missing) under a virtual display.
# Prints figures only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUIB_BUILD_DIR:-$here/build/test}"
if [ ! -x "$build/quib-bench-floor" ] || [ ! -x "$build/quib-platform-harness" ]; then
  "$here/scripts/build.sh" test
fi
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
QUIB_BUILD_DIR="$build" NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  "$py" "$here/bench/platform_start.py"
