#!/usr/bin/env bash
# Publishes a launcher release in one command: builds the release launcher (build/release), packs
# its program folder, signs the archive with minisign and writes the update feed.
#
#   scripts/release.sh --key FILE --base-url https://quib.kemroapp.com/launcher [--notes TEXT] [--out FOLDER]
#   scripts/release.sh --build FOLDER --key FILE --base-url URL ...   (an existing build, no new one)
#
# The files land in build/release/release-feed (or --out): upload them to the --base-url folder,
# latest.json last. See scripts/release.py for what they hold.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"

build=""
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || { echo "release: --build needs a folder" >&2; exit 2; }; build="$2"; shift 2 ;;
    *) pass+=("$1"); shift ;;
  esac
done
if [ -z "$build" ]; then
  "$here/scripts/setup.sh"
  "$here/scripts/build.sh" release
  build="$here/build/release"
fi
exec /usr/bin/python3 "$here/scripts/release.py" --build "$build" "${pass[@]}"
