#!/usr/bin/env bash
# Installs the Debian package on this machine with apt-get (as root), runs the installed
# programs from /usr/bin on real work against the substitute service of the build, then
# removes the package and checks that none of its files is left.
# Usage: scripts/check-package.sh PACKAGE.deb [BUILD_DIR]   (BUILD_DIR holds velk-service)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
package=$(realpath "$1")
build=$(realpath "${2:-build/default}")
name=$(dpkg-deb -f "$package" Package)

fail() {
  echo "check-package: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-package.XXXXXX")
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  # A failed check does not leave the package installed.
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -q "$name" > /dev/null || true
  fi
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$package"
mapfile -t installed < <(dpkg -L "$name")
echo "installed $name: ${#installed[@]} paths; Depends: $(dpkg-query -W -f='${Depends}' "$name")"

for program in VelkMacNotify VelkMacFiles VelkMacShare; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program on PATH"
  version=$("/usr/bin/$program" --version)
  [[ $version == "$program "* ]] || fail "$program --version printed '$version'"
  echo "$version"
done

# The substitute service on its sample data, with a session for it in a throwaway home.
export VELK_HOME="$work/home" VELK_KEYCHAIN=file TMPDIR="$work/tmp"
mkdir -p "$VELK_HOME" "$TMPDIR" "$work/service"
token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/service/token")
cp -R tools/velk-service/sample "$work/service/data"
"$build/tools/velk-service/velk-service" --data "$work/service/data" --token-file "$work/service/token" \
  > "$work/service/address" &
service_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/service/address" ]] && break
  kill -0 "$service_pid" 2>/dev/null || fail "velk-service did not start"
  sleep 0.1
done
address=$(head -n 1 "$work/service/address")
printf '%s' "$token" | "$build/tools/velk-service/velk-contract" store-session > /dev/null
"$build/tools/velk-service/velk-contract" set-base "$address" > /dev/null

# A card approval: fetched from the service and worded with the installed texts.
delivered=$(LANG=C.UTF-8 LANGUAGE=en /usr/bin/VelkMacNotify < "$repo/notify/samples/card_approval.json")
echo "VelkMacNotify delivered: $delivered"
[[ $delivered == *'"title":"Approve '* ]] || fail "the card approval was not worded from the installed texts"

# The file provider lists the service's catalog.
listing=$(printf '%s\n' '{"id":1,"op":"enumerate","container":"NSFileProviderRootContainerItemIdentifier"}' |
  /usr/bin/VelkMacFiles serve)
echo "VelkMacFiles serve: ${listing:0:160}…"
[[ $listing == *'"identifier":"folder:'* ]] || fail "VelkMacFiles listed no folder"

# The mount, as the user service runs it: mount, list, unmount with fusermount3.
if [[ -e /dev/fuse ]]; then
  mkdir -p "$work/Velk"
  /usr/bin/VelkMacFiles mount "$work/Velk" 2> "$work/mount.log" &
  mount_pid=$!
  for _ in $(seq 100); do
    grep -qs "$work/Velk" /proc/mounts && [[ -d "$work/Velk/Loose" ]] && break
    kill -0 "$mount_pid" 2>/dev/null || break
    sleep 0.1
  done
  listed=$(ls "$work/Velk" 2>&1 | tr '\n' ' ') || true
  /bin/fusermount3 -u "$work/Velk" || true
  for _ in $(seq 50); do kill -0 "$mount_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$mount_pid" 2>/dev/null; then
    kill -TERM "$mount_pid"
    fail "fusermount3 -u did not end VelkMacFiles mount"
  fi
  mount_status=0
  wait "$mount_pid" || mount_status=$?
  echo "VelkMacFiles mount: listed $listed; exit $mount_status after fusermount3 -u"
  [[ $listed == *Loose* && $mount_status == 0 ]] || fail "the mount did not work: $(cat "$work/mount.log")"
else
  echo "VelkMacFiles mount: not tried, no /dev/fuse"
fi

# The user service is a valid unit.
if command -v systemd-analyze > /dev/null; then
  cp /usr/lib/systemd/user/velk-files.service "$work/"
  systemd-analyze verify "$work/velk-files.service" || fail "velk-files.service does not verify"
  echo "velk-files.service: verified"
fi

# A share hands a file over, and the sheet draws with the installed QML modules.
printf 'shared from the package check\n' > "$work/note.txt"
shared=$(/usr/bin/VelkMacShare --headless "$work/note.txt")
echo "VelkMacShare: $shared"
[[ $shared == *'"result":"completed"'* ]] || fail "the share did not complete"
# A picture: its preview is made by the photo module, loaded from /usr/lib/velk.
shared=$(/usr/bin/VelkMacShare --headless "$repo/docs/screenshots/sheet-light.png" 2> "$work/share.log")
[[ $shared == *'"result":"completed"'* ]] || fail "the picture share did not complete: $(cat "$work/share.log")"
batch=$(sed -E 's/.*"batch":"([^"]*)".*/\1/' <<< "$shared")
grep -q '"preview":"' "$batch/handoff.json" || fail "the shared picture got no preview: $(cat "$work/share.log")"
echo "VelkMacShare: a shared picture got its preview from the photo module"
status=0
QT_QPA_PLATFORM=offscreen QML_IMPORT_TRACE=1 /usr/bin/VelkMacShare --render "$work/sheet.png" "$work/note.txt" \
  > /dev/null 2> "$work/sheet.log" || status=$?
[[ $status == 3 && -s "$work/sheet.png" ]] || fail "the sheet was not drawn (exit $status)"
echo "VelkMacShare --render: drew $(stat -c %s "$work/sheet.png") bytes"
# No binary names the QML modules, so the package lists them by hand: each one the sheet
# loaded must come from a package it depends on.
mapfile -t depends < <(dpkg-deb -f "$package" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
mapfile -t modules < <(grep -oE '/[^ "]*/qml/[^ "]*/qmldir' "$work/sheet.log" | sort -u)
((${#modules[@]})) || fail "no QML module import was traced"
for qmldir in "${modules[@]}"; do
  owner=$(dpkg -S "$qmldir" | cut -d: -f1)
  [[ " ${depends[*]} " == *" $owner "* ]] || fail "the sheet loads $qmldir from $owner, which the package does not depend on"
done
echo "QML modules the sheet loaded: all from packages it depends on (${#modules[@]} modules)"
# The sheet's window opens on Wayland or X11: each platform plugin must come from a package it
# depends on (X11's from libqt6gui6, which the programs link; Wayland's from qt6-wayland).
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)/platforms
for plugin in libqwayland-generic.so libqxcb.so; do
  owner=$(dpkg -S "$plugins/$plugin" 2>/dev/null | cut -d: -f1)
  [[ -n $owner && " ${depends[*]} " == *" $owner "* ]] ||
    fail "the sheet opens its window through $plugins/$plugin, from '${owner:-no package}', which the package does not depend on"
done
echo "platform plugins for the sheet's window: from packages it depends on"

apt-get remove -y -q "$name"
left=()
for path in "${installed[@]}"; do
  if [[ -e $path && ! -d $path ]]; then left+=("$path"); fi
done
if [[ -e /usr/share/velk ]]; then left+=(/usr/share/velk); fi
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
echo "removed $name: none of its files is left"
