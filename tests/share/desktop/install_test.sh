#!/usr/bin/env bash
# Installs the project into a scratch prefix, as a user would, and checks what the desktop
# then sees: installing changes no program that opens a file, every desktop entry validates,
# the share action reaches the file managers' action folders, and the icon is in the theme.
# Usage: install_test.sh BUILD_DIR BUNDLE_ID. Exits 77 when the desktop tools are missing.
set -uo pipefail
build="$1"
app_id="$2.share"

for tool in xdg-mime desktop-file-validate gio; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (desktop-file-utils, xdg-utils, libglib2.0-bin)"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
# A desktop of its own: no user defaults, the scratch prefix first among the data folders,
# as /usr/local/share is on a real system, with the system's handlers after it.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share" XDG_CONFIG_DIRS="$scratch/etc-xdg"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

types=(application/pdf image/png image/jpeg text/plain image/heic application/octet-stream text/x-csrc)
defaults() {
  local type
  for type in "${types[@]}"; do
    printf '%s xdg-mime=%s gio=%s\n' "$type" "$(xdg-mime query default "$type" 2>/dev/null)" \
      "$(gio mime "$type" 2>/dev/null | sed -n 's/^Default application for .*: //p')"
  done
}

before=$(defaults)
if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  fail "cmake --install"
fi
# What a package's triggers would run: the caches every desktop reads.
command -v update-desktop-database >/dev/null && update-desktop-database "$prefix/share/applications"
after=$(defaults)
echo "defaults before install:"; echo "$before"
echo "defaults after install:"; echo "$after"
[[ "$before" == "$after" ]] || fail "installing changed which program opens a file"
grep -q "$app_id" <<<"$after" && fail "the share entry became a default handler"

# No type lists the share entry as a handler at all, so no fallback can reach it either.
if grep -rqs "$app_id" "$prefix/share/applications/mimeinfo.cache"; then
  fail "the share entry is registered for file types"
fi

entry="$prefix/share/applications/$app_id.desktop"
[[ -f "$entry" ]] || fail "no application entry at $entry"
for desktop in "$prefix"/share/applications/*.desktop; do
  desktop-file-validate "$desktop" || fail "$desktop does not validate"
done
grep -qx "Name=Share with Velk" "$entry" || fail "the entry is not named Share with Velk"
grep -qx "Icon=$app_id" "$entry" || fail "the entry does not use the installed icon"

# The actions the file managers read: Exec runs the installed program on the selected paths.
check_action() {
  local file="$1" exec_line="$2"
  [[ -f "$file" ]] || { fail "missing $file"; return; }
  grep -qx "$exec_line" "$file" || fail "$file does not run: $exec_line"
  grep -q "Share with Velk" "$file" || fail "$file is not named Share with Velk"
}
check_action "$prefix/share/file-manager/actions/$app_id.desktop" "Exec=VelkMacShare %F"
# libfm (PCManFM) crashes on a Schemes condition and shows a Tooltip in place of the name.
grep -Eq "^(Schemes|Tooltip)=" "$prefix/share/file-manager/actions/$app_id.desktop" &&
  fail "the file-manager action has keys PCManFM cannot take"
check_action "$prefix/share/kio/servicemenus/$app_id.desktop" "Exec=VelkMacShare %F"
check_action "$prefix/share/nemo/actions/$app_id.nemo_action" "Exec=VelkMacShare %F"
# A selection holding a folder (Ctrl+A) still offers the action; VelkMacShare shares the files
# and says what it left out. Each format's own condition for folders: the file-manager
# actions' and KDE's "all/all" (where "all/allfiles" leaves folders out), Nemo's "any" (where
# "nodirs" does).
offers_folders() {
  local file="$1" key="$2" pattern="$3"
  grep -Eq "^$key=(.*;)?$pattern(;|$)" "$file" || fail "$file: a selection with a folder does not offer the action ($(grep "^$key=" "$file"))"
}
offers_folders "$prefix/share/file-manager/actions/$app_id.desktop" MimeTypes "(all/all|inode/directory)"
offers_folders "$prefix/share/kio/servicemenus/$app_id.desktop" MimeType "(all/all|inode/directory)"
offers_folders "$prefix/share/nemo/actions/$app_id.nemo_action" Extensions "(any|dir)"
script="$prefix/share/velk/nautilus-scripts/Share with Velk"
[[ -x "$script" ]] || fail "the Nautilus script is missing or not executable"

# The script hands the selected files over as files, even one named like an option.
mkdir -p "$scratch/bin" "$scratch/folder"
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done\n' >"$scratch/bin/VelkMacShare"
chmod +x "$scratch/bin/VelkMacShare"
touch "$scratch/folder/--cancel" "$scratch/folder/a b.pdf"
got=$(cd "$scratch/folder" && PATH="$scratch/bin:$PATH" "$script" "--cancel" "a b.pdf")
[[ "$got" == $'--\n--cancel\na b.pdf' ]] || fail "the Nautilus script passed: $got"

for icon in scalable/apps/$app_id.svg 48x48/apps/$app_id.png 256x256/apps/$app_id.png; do
  [[ -s "$prefix/share/icons/hicolor/$icon" ]] || fail "no icon $icon"
done
[[ -x "$prefix/bin/VelkMacShare" ]] || fail "VelkMacShare is not installed"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "OK"
