#!/usr/bin/env bash
# Installs the launcher for the user who runs it, or removes that install again.
#
#   scripts/install.sh                 builds the release launcher (build/release) and installs it
#   scripts/install.sh --from FOLDER   installs the launcher already built in FOLDER (build/demo, say)
#   scripts/install.sh --remove        removes the install
#
# The layout, DATA being $XDG_DATA_HOME when that is an absolute path, else ~/.local/share:
#
#   DATA/kemroapp-quib/VERSION/              the program, its windowed part, its runtime/ and its icons/,
#                                            as the build has them
#   DATA/kemroapp-quib/current               a link to the version in use
#   ~/.local/bin/kemroapp-quib-launcher      the command: a link to DATA/kemroapp-quib/current/kemroapp-quib-launcher
#   DATA/icons/hicolor/SIZE/apps/quib.kemroapp.launcher.png       the icon, 32, 128 and 256 pixels
#   DATA/applications/quib.kemroapp.launcher.desktop              the desktop entry: it starts the
#                                                                 current version and takes kemroquib links
#
# and that entry is made the default program for kemroquib links (xdg-mime). Each version has a folder
# of its own; installing one copies it in beside the others and then switches `current` to it in one
# step, so the entry and the command never change. The launcher checks the entry whenever it starts
# from this install and writes it again when it is missing or names another program.
#
# Removing takes away all of the above (every version), the launcher's login entry and the default for
# kemroquib links. The launcher's settings and the apps stay: they are in ~/.kemroapps and ~/kemroapps.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

app_id=quib.kemroapp.launcher
program=kemroapp-quib-launcher
# The windowed part, which the program loads from its own folder.
windowed=libkemroapp-quib-windowed.so
scheme=kemroquib
# Icon sizes in the theme and the build's file for each.
icons=("32:32x32.png" "128:128x128.png" "256:128x128@2x.png")

fail() { echo "install: $*" >&2; exit 1; }

usage() { sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

from=""
remove=0
while [ $# -gt 0 ]; do
  case "$1" in
    --from) [ $# -ge 2 ] || fail "--from needs a build folder"; from="$2"; shift 2 ;;
    --remove) remove=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

[ -n "${HOME:-}" ] || fail "HOME is not set"
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then data="$XDG_DATA_HOME"; else data="$HOME/.local/share"; fi
if [[ "${XDG_CONFIG_HOME:-}" == /* ]]; then config="$XDG_CONFIG_HOME"; else config="$HOME/.config"; fi
bin="$HOME/.local/bin"
install_dir="$data/kemroapp-quib"
entry="$data/applications/$app_id.desktop"
command_link="$bin/$program"
# A line break or the like in a path cannot be written into a desktop entry's Exec line.
for path in "$data" "$config" "$bin"; do
  [[ "$path" != *[[:cntrl:]]* ]] || fail "the folder $path has a control character in its name"
done

# Text inside a quoted Exec argument: '"', '`', '$' and '\' escaped with a backslash and "%" doubled
# (so it is never a field code), then the backslashes doubled once more, as every string value of a
# desktop entry escapes them.
exec_text() {
  local text="$1"
  text="${text//\\/\\\\}"
  text="${text//\"/\\\"}"
  text="${text//\`/\\\`}"
  text="${text//\$/\\\$}"
  text="${text//%/%%}"
  printf '%s' "${text//\\/\\\\}"
}

# The entry exactly as the launcher writes it when it puts it back.
entry_text() {
  printf '%s\n' \
    "[Desktop Entry]" \
    "Type=Application" \
    "Version=1.0" \
    "Name=Kemro App Quib" \
    "Comment=The Kemro App Quib launcher" \
    "Exec=\"$(exec_text "$1")\" %u" \
    "Icon=$app_id" \
    "Terminal=false" \
    "StartupNotify=false" \
    "MimeType=x-scheme-handler/$scheme;"
}

refresh_desktop() {
  if command -v update-desktop-database >/dev/null && [ -d "$data/applications" ]; then
    update-desktop-database -q "$data/applications" || true
  fi
}

# Takes our entry out of the kemroquib lines of the user's mimeapps.list (the file xdg-mime writes),
# leaving every other line and every other program as it is.
forget_default() {
  local list="$config/mimeapps.list"
  [ -f "$list" ] || return 0
  local kept
  kept="$(awk -v key="x-scheme-handler/$scheme" -v ours="$app_id.desktop" '
    index($0, key "=") == 1 {
      n = split(substr($0, length(key) + 2), apps, ";")
      rest = ""
      for (i = 1; i <= n; i++) if (apps[i] != "" && apps[i] != ours) rest = rest apps[i] ";"
      if (rest != "") print key "=" rest
      next
    }
    { print }' "$list")"
  # Written through the file itself, so a list that is a link to somewhere else stays one.
  printf '%s\n' "$kept" > "$list"
}

remove_install() {
  rm -f "$entry"
  for icon in "${icons[@]}"; do
    rm -f "$data/icons/hicolor/${icon%%:*}x${icon%%:*}/apps/$app_id.png"
  done
  if [ -L "$command_link" ] && [[ "$(readlink "$command_link")" == "$install_dir/"* ]]; then
    rm -f "$command_link"
  fi
  # The login entry, when it starts a program of this install.
  local login="$config/autostart/$app_id.desktop"
  if [ -f "$login" ] && grep -qF "Exec=\"$(exec_text "$install_dir/")" "$login"; then
    rm -f "$login"
  fi
  rm -rf "$install_dir"
  forget_default
  refresh_desktop
  echo "install: removed the launcher from $install_dir. Your settings and apps stay in ~/.kemroapps and ~/kemroapps."
}

install_from() {
  local build="$1"
  [ -d "$build" ] || fail "there is no build in $build"
  build="$(cd "$build" && pwd)"
  local needed=("$program" "$windowed" runtime/runtime.json icons/tray/44x44.png CMakeCache.txt)
  for icon in "${icons[@]}"; do needed+=("icons/${icon#*:}"); done
  for file in "${needed[@]}"; do
    [ -f "$build/$file" ] || fail "$build/$file is missing; is $build a finished build?"
  done
  [ -e "$build/runtime/bin/python3.11" ] || fail "$build/runtime/bin/python3.11 is missing; is $build a finished build?"
  local version
  version="$(sed -n 's/^QUIB_LAUNCHER_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")"
  [[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "the build in $build names no version"
  if [ -e "$command_link" ] && [ ! -L "$command_link" ]; then
    fail "$command_link is a file of your own; move it away and install again"
  fi

  # The version folder is made beside the others and moved into place whole.
  mkdir -p "$install_dir"
  local stage="$install_dir/.$version.new" old="$install_dir/.$version.old"
  rm -rf "$stage" "$old"
  mkdir "$stage"
  cp -a "$build/$program" "$build/$windowed" "$build/runtime" "$build/icons" "$stage/"
  if [ -e "$install_dir/$version" ]; then mv "$install_dir/$version" "$old"; fi
  mv "$stage" "$install_dir/$version"
  rm -rf "$old"
  ln -sfn "$version" "$install_dir/.current.new"
  mv -T "$install_dir/.current.new" "$install_dir/current"

  mkdir -p "$bin"
  ln -sfn "$install_dir/current/$program" "$command_link"
  for icon in "${icons[@]}"; do
    install -D -m 0644 "$install_dir/$version/icons/${icon#*:}" \
      "$data/icons/hicolor/${icon%%:*}x${icon%%:*}/apps/$app_id.png"
  done
  mkdir -p "$data/applications"
  entry_text "$install_dir/current/$program" > "$entry.new"
  mv -f "$entry.new" "$entry"
  refresh_desktop
  if command -v xdg-mime >/dev/null; then
    # xdg-mime reads the XDG folders itself; it is given the ones this install uses, so a relative
    # value (which is no folder of the user's) never sends it into the folder the script runs from.
    XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$data" xdg-mime default "$app_id.desktop" "x-scheme-handler/$scheme"
  else
    echo "install: xdg-mime (Debian's xdg-utils) is missing, so kemroquib links have no default program yet." >&2
  fi

  echo "install: Kemro App Quib $version is installed in $install_dir/$version."
  if [[ "$install_dir" == *%* ]]; then
    echo "install: the folder $install_dir has a \"%\" in its name, and GLib passes over desktop entries whose" \
         "program's path holds one: kemroquib links opened through it will not reach the launcher." >&2
  fi
  case ":${PATH:-}:" in
    *":$bin:"*) echo "install: start it from the desktop's menu or with $program." ;;
    *) echo "install: start it from the desktop's menu, or add $bin to your PATH to start it with $program." ;;
  esac
}

if [ "$remove" -eq 1 ]; then
  remove_install
  exit 0
fi
if [ -z "$from" ]; then
  "$here/scripts/setup.sh"
  "$here/scripts/build.sh" release
  from="$here/build/release"
fi
install_from "$from"
