#!/usr/bin/env bash
# Builds and runs every test: unit and integration tests (ctest), the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short fuzzing run of the JSON readers, the stand-ins' own tests and the
# end-to-end tests of the real launcher under Xvfb (pytest). Prints each runner's own summary.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

"$here/scripts/setup.sh" || { echo "setup failed"; exit 1; }

failed=()
stage() { echo; echo "=== $1"; }

stage "build"
"$here/scripts/build.sh" test || { echo "build failed"; exit 1; }

stage "unit and integration tests (ctest)"
(cd build/test && ctest -j "$jobs" --output-on-failure --timeout 300) || failed+=("ctest")

stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (ctest)"
if cmake -S . -B build/sanitize -G Ninja -DQUIB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DQUIB_SITE_ORIGIN=http://127.0.0.1:47811 >/dev/null && cmake --build build/sanitize -j "$jobs" >/dev/null; then
  (cd build/sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest -j "$jobs" --output-on-failure --timeout 300 -L unit) || failed+=("sanitizers")
else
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
  py=python3
  [ -x /usr/bin/python3 ] && py=/usr/bin/python3
  QUIB_BUILD_DIR="$here/build/test" NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
    "$py" -m pytest -q -p no:cacheprovider "${pytest_dirs[@]}" || failed+=("pytest")
fi

echo
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
