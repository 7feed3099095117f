#!/usr/bin/env bash
# Runs the launcher's benchmarks on the test build (built first when missing), in a network namespace
# of their own (the stand-in site listens on the test build's fixed port), under a virtual display and
# a session bus. Prints figures only.
#   bench/run.sh              start-up, memory and hand-off against the floor, and the catalogue of 1,000 apps
#   bench/run.sh endurance    the endurance run (QUIB_BENCH_MINUTES, default 30)
#   bench/run.sh bursts       floods of engine output and the largest inputs of the GTK thread's commands
#   bench/run.sh idle         the launcher at rest beside the floor, its window shown and hidden
#   bench/run.sh FILE.py      one benchmark of this folder
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"
build="${QUIB_BUILD_DIR:-$here/build/test}"
if [ ! -x "$build/quib-bench-floor" ] || [ ! -x "$build/kemroapp-quib-launcher" ]; then
  "$here/scripts/build.sh" test
fi
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
case "${1:-}" in
  "") scripts=(launcher_start.py main_page_catalogue.py) ;;
  endurance) scripts=(launcher_endurance.py) ;;
  bursts) scripts=(launcher_bursts.py) ;;
  idle) scripts=(launcher_idle.py) ;;
  *) scripts=("$1") ;;
esac
for script in "${scripts[@]}"; do
  # Outgoing connections take local ports above the stand-ins' fixed ones (47811-47813).
  QUIB_BUILD_DIR="$build" NO_AT_BRIDGE=1 \
    unshare -n sh -c 'ip link set lo up && echo "49152 60999" > /proc/sys/net/ipv4/ip_local_port_range && exec "$@"' isolated \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$py" "$here/bench/$script"
done
