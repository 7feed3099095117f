#!/usr/bin/env bash
# Configures and builds one of the launcher's builds into build/<kind>:
#   release  the https catalogue origin and the release update key
#   test     the stand-in site on 127.0.0.1 (catalogue over http on 47811, the update feed over https
#            on 47813) and the test update key (what the tests run)
#   demo     the same as test, for the README's run command
# QUIB_JOBS sets how many compile jobs run at once (default: one per processor).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"
kind="${1:-test}"
args=()
# The stand-in site serves the launcher's feed over https on a port of its own (the launcher asks a
# feed only over https), with a CA that the tests and the demo name in QUIB_TEST_UPDATE_CA.
standin_feed=https://127.0.0.1:47813/launcher/latest.json
case "$kind" in
  release) args+=(-DQUIB_TESTS=OFF) ;;
  test) args+=(-DQUIB_SITE_ORIGIN=http://127.0.0.1:47811 -DQUIB_UPDATE_FEED="$standin_feed" -DQUIB_TEST_KEYS=ON) ;;
  demo) args+=(-DQUIB_SITE_ORIGIN=http://127.0.0.1:47811 -DQUIB_UPDATE_FEED="$standin_feed" -DQUIB_TEST_KEYS=ON
               -DQUIB_TESTS=OFF) ;;
  *) echo "build.sh: unknown build kind $kind" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$here/build/$kind" -G Ninja "${args[@]}" >/dev/null
cmake --build "$here/build/$kind" -j "${QUIB_JOBS:-$(nproc)}"
