#!/usr/bin/env bash
# Installs whatever the build, the demo and the tests need and is not there yet. Safe to run again:
# it asks apt only for the packages that are missing, and npm only when the lock file changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/usage.sh" "$@"

wanted=()
while read -r line; do
  line="${line%%#*}"; line="${line//[[:space:]]/}"
  [ -n "$line" ] && wanted+=("$line")
done < "$here/scripts/debian-packages.txt"

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from outside Debian's packages on some machines; a working command is enough
    case "$pkg" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end packages (the two typefaces, and ESLint for the lint of the page scripts), pinned by the
# lock file. npm keeps its downloads and logs in
# build/npm-cache rather than in the user's home.
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --ignore-scripts --cache "$here/build/npm-cache" >/dev/null)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi
