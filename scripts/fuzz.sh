#!/usr/bin/env bash
# Builds the JSON readers' fuzz target with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build/fuzz/, and runs it for the given number of seconds
# (default 60) from the seed corpus in fuzz/corpus. Exits non-zero when the build fails or the
# fuzzer finds a crash; the crashing input is left in build/fuzz/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"
seconds="${1:-60}"
out="$here/build/fuzz"
cxx="${QUIB_FUZZ_CXX:-clang++-14}"

mkdir -p "$out/corpus"
# The readers the fuzzer takes are kept to C++20 so this older compiler builds them.
sources=(
  fuzz/strict_json_fuzz.cpp
  src/support/strict_json.cpp
  src/support/text.cpp
  src/support/utf8.cpp
  src/core/stamp.cpp
  src/core/settings_record.cpp
  src/core/window_frames_record.cpp
  src/core/launcher_home.cpp
)
cd "$here"
"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I src "${sources[@]}" -o "$out/strict_json_fuzz"

# New inputs go to build/fuzz/corpus; the seeds in fuzz/corpus are only read.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/strict_json_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/json.dict -artifact_prefix="$out/" -print_final_stats=1 \
  "$out/corpus" fuzz/corpus > "$out/fuzz.log" 2>&1 && status=0 || status=$?
# The run's own progress lines ("#123  NEW ...", "NEW_FUNC ...") stay in the log; a crash shows
# everything else here, its whole report among it.
if [ "$status" -ne 0 ]; then
  grep -vE '^#[0-9]+[[:space:]]|^[[:space:]]+NEW_FUNC' "$out/fuzz.log"
else
  grep -E "^stat::number_of_executed_units|^Done" "$out/fuzz.log"
fi
exit "$status"
