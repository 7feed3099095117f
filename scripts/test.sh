#!/usr/bin/env bash
# Builds and runs every test: the lint of the page scripts (ESLint), unit and integration tests
# (ctest), the same under AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzzing run of the
# JSON readers, the stand-ins' own tests and the end-to-end tests of the real launcher under Xvfb
# (pytest). Prints each runner's own summary and the whole text of every failure; the full output of
# the builds, the lint and ctest stays in build/test-logs/.
# QUIB_JOBS sets how many jobs the builds and ctest run at once (default: one per processor).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"
cd "$here"
jobs="${QUIB_JOBS:-$(nproc)}"
export QUIB_JOBS="$jobs"
logs="$here/build/test-logs"

"$here/scripts/setup.sh" || { echo "setup failed"; exit 1; }
mkdir -p "$logs"

failed=()
stage() { echo; echo "=== $1"; }

# A build's log without the progress lines: what is left is the compiler's and the linker's own
# words, the whole text of a failure among them.
build_failure() {
  grep -vE '^\[[0-9]+/[0-9]+\] ' "$1"
}

# ctest's summary and, before it, every test that did not pass with all of its output. A log without
# a summary (ctest itself failed) is shown whole.
ctest_report() {
  if ! grep -qE '^[0-9]+% tests passed' "$1"; then
    cat "$1"
    return
  fi
  awk '
    /^[0-9]+% tests passed/ { summary = 1 }
    summary { print; next }
    /^ *Start +[0-9]+: / { failing = 0; next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      failing = $0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /\*\*\*Skipped +[0-9.]+ sec$/
      if (failing) print
      next
    }
    failing { print }
  ' "$1"
}

# run_ctest NAME FOLDER [ctest arguments...]
run_ctest() {
  local log="$logs/$1.log" folder="$2"
  shift 2
  (cd "$folder" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@") > "$log" 2>&1
  local status=$?
  ctest_report "$log"
  return "$status"
}

stage "build"
if "$here/scripts/build.sh" test > "$logs/build.log" 2>&1; then
  echo "built build/test"
else
  build_failure "$logs/build.log"
  echo "build failed"
  exit 1
fi

stage "page scripts lint (ESLint)"
if cmake --build build/test --target quib_lint_pages > "$logs/lint.log" 2>&1; then
  grep -E '^page scripts: ' "$logs/lint.log"
else
  build_failure "$logs/lint.log"
  failed+=("lint")
fi

stage "unit and integration tests (ctest)"
run_ctest ctest build/test || failed+=("ctest")

stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (ctest)"
if { cmake -S . -B build/sanitize -G Ninja -DQUIB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
       -DQUIB_SITE_ORIGIN=http://127.0.0.1:47811 && cmake --build build/sanitize -j "$jobs"; } \
     > "$logs/sanitize-build.log" 2>&1; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest sanitize build/sanitize -L unit || failed+=("sanitizers")
else
  build_failure "$logs/sanitize-build.log"
  failed+=("sanitizer build")
fi

if [ -x "$here/scripts/fuzz.sh" ]; then
  stage "fuzzing the JSON readers (libFuzzer)"
  "$here/scripts/fuzz.sh" 60 || failed+=("fuzz")
fi

stage "stand-ins and end to end (pytest)"
pytest_dirs=()
for d in standins/tests tests/e2e; do
  [ -d "$d" ] && pytest_dirs+=("$d")
done
if [ "${#pytest_dirs[@]}" -gt 0 ]; then
  # Debian's own python3 carries the Debian packages the tests use (python3-pytest, python3-selenium),
  # even where another python3 comes first on PATH. The window tests get a display and a session bus.
  # The short summary names every failure, error and skip with its reason.
  py=python3
  [ -x /usr/bin/python3 ] && py=/usr/bin/python3
  # The stage gets a network of its own (only a loopback, through iproute2's ip), so the stand-ins'
  # fixed ports never meet another program's on the same machine. Without one the stage does not run:
  # on shared ports its results would say nothing. In it, the local ports of outgoing connections are
  # taken above the stand-ins' fixed ones (47811-47813): a test's client socket that happened to hold
  # one would stop the demo's stand-in from starting there.
  if why="$(unshare -n sh -c 'ip link set lo up' 2>&1)"; then
    QUIB_BUILD_DIR="$here/build/test" NO_AT_BRIDGE=1 \
      unshare -n sh -c 'ip link set lo up && echo "49152 60999" > /proc/sys/net/ipv4/ip_local_port_range && exec "$@"' isolated \
      xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      "$py" -m pytest -q -rfEs -p no:cacheprovider "${pytest_dirs[@]}" || failed+=("pytest")
  else
    echo "The end-to-end stage needs a network of its own (unshare -n and ip), and this machine would not make one: $why"
    failed+=("pytest (no network of its own)")
  fi
fi

echo
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
