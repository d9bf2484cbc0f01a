#!/usr/bin/env bash
# VelkMacNotify --post shown by dunst, a real notification server, on a private session bus
# and a virtual display. dunst runs a recording script for every notification it shows;
# the test compares what dunst understood. Exits 77 (skipped) when dunst, Xvfb or
# dbus-run-session is missing.
set -euo pipefail
notify=$1
for tool in dunst Xvfb dbus-run-session gdbus; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/record.sh" <<SCRIPT
#!/bin/sh
printf 'summary=%s\nbody=%s\ncategory=%s\napp=%s\ndesktop-entry=%s\n---\n' \
  "\$DUNST_SUMMARY" "\$DUNST_BODY" "\$DUNST_CATEGORY" "\$DUNST_APP_NAME" "\$DUNST_DESKTOP_ENTRY" >> "$work/shown.txt"
SCRIPT
chmod +x "$work/record.sh"
cat > "$work/dunstrc" <<CONFIG
[record]
    appname = "Velk"
    script = $work/record.sh
CONFIG

message='{"aps":{"alert":{"title":"%@ reached out","body":"B"},"category":"VELK_X"},"velk":{"kind":"own_reach","bot":"mia","bot_name":"Mia"}}'
plain='{"aps":{"alert":{"title":"T","subtitle":"S","body":"B"},"category":"VELK_TONIGHT"}}'

export work notify message plain
timeout -s KILL 60 dbus-run-session -- bash -c '
  set -u
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3> "$work/display" 2> /dev/null & xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  dunst -config "$work/dunstrc" > "$work/dunst.log" 2>&1 & dunst=$!
  for _ in $(seq 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2> /dev/null | grep -q true && break
    sleep 0.1
  done
  mkdir -p "$work/home"
  for payload in "$message" "$plain"; do
    printf "%s" "$payload" | env VELK_HOME="$work/home" VELK_KEYCHAIN=file "$notify" --post > /dev/null
  done
  for _ in $(seq 100); do [ "$(grep -c -- --- "$work/shown.txt" 2> /dev/null)" = 2 ] && break; sleep 0.1; done
  kill "$dunst" "$xvfb"
' 2> "$work/session.log" || true

expected='summary=Mia
body=Mia reached out
B
category=im.received
app=Velk
desktop-entry=app.velk.mac
---
summary=T
body=S
B
category=
app=Velk
desktop-entry=app.velk.mac
---'
shown=$(cat "$work/shown.txt" 2> /dev/null || true)
if [ "$shown" != "$expected" ]; then
  echo "dunst showed:"; echo "$shown"; echo "expected:"; echo "$expected"
  echo "dunst log:"; cat "$work/dunst.log" 2> /dev/null || true
  exit 1
fi
echo "dunst showed both notifications as expected"
