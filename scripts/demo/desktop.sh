#!/usr/bin/env bash
# The extensions on the desktop: the sample service's files mounted read-only with FUSE
# (listed, read, tagged, refused a write, unmounted), a delivered notification posted to
# the desktop's notification server when there is one, and the "Open With" entry of the
# share sheet as `cmake --install` puts it in place.
# Expects VELK_HOME, VELK_KEYCHAIN=file, BUILD_DIR and VELK_SERVICE_URL (set by scripts/demo.sh).

desktop_demo() (
  set -euo pipefail
  : "${VELK_HOME:?}" "${BUILD_DIR:?}" "${VELK_SERVICE_URL:?}"
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  files="$BUILD_DIR/files/VelkMacFiles"
  notify="$BUILD_DIR/notify/VelkMacNotify"
  work="$VELK_HOME/desktop-demo"
  mnt="$work/mnt"
  mkdir -p "$mnt" "$work/tmp"
  export TMPDIR="$work/tmp"

  echo "== VelkMacFiles mount: the service's files at $mnt =="
  if [[ ! -c /dev/fuse ]]; then
    echo "  (no /dev/fuse on this machine: the mount part is skipped)"
  else
    "$files" mount "$mnt" 2> "$work/mount.log" &
    mount_pid=$!
    for _ in $(seq 100); do
      mountpoint -q "$mnt" && break
      kill -0 "$mount_pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! mountpoint -q "$mnt"; then
      echo "  the mount did not come up:"
      sed 's/^/    /' "$work/mount.log"
      wait "$mount_pid" || true
    else
      echo "\$ ls -l mnt mnt/*"
      (cd "$mnt" && ls -l . ./*) | sed 's/^/  /'
      echo
      plan="$mnt/Launch plan/Launch plan.md"
      echo "\$ head -n 4 'mnt/Launch plan/Launch plan.md'   (fetched on first open, then served from the private cache)"
      head -n 4 "$plan" | sed 's/^/  | /'
      echo
      echo "== Tags are the extended attribute user.xdg.tags, kept by the provider =="
      python3 - "$plan" <<'PY'
import os, sys
path = sys.argv[1]
os.setxattr(path, "user.xdg.tags", b"launch,important")
print("  set user.xdg.tags = launch,important")
print("  read back:", os.getxattr(path, "user.xdg.tags").decode())
print("  attributes listed:", ", ".join(os.listxattr(path)))
PY
      echo
      echo "== Everything else is read-only =="
      echo "\$ echo edit >> 'mnt/Launch plan/Launch plan.md'"
      (echo edit >> "$plan") 2>&1 | sed 's/^/  /' || true
      echo "\$ mkdir mnt/New"
      mkdir "$mnt/New" 2>&1 | sed 's/^/  /' || true
      echo
      echo "== SIGTERM ends the mount cleanly =="
      kill -TERM "$mount_pid"
      status=0
      wait "$mount_pid" || status=$?
      sed 's/^/  /' "$work/mount.log"
      if mountpoint -q "$mnt"; then echo "  still mounted!"; else echo "  unmounted, exit status $status"; fi
    fi
  fi
  echo

  echo "== VelkMacNotify --post: the delivered content on the desktop =="
  sample="$repo/notify/samples/done.json"
  has_server=no
  if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v gdbus > /dev/null &&
     gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | grep -q true; then
    has_server=yes
  fi
  if [[ "$has_server" == yes ]]; then
    echo "\$ VelkMacNotify --post < notify/samples/done.json"
    "$notify" --post < "$sample" | jq -c '{title, body, categoryIdentifier}' | sed 's/^/  stdout: /'
    echo "  (posted to the notification server on the session bus)"
  else
    echo "  No session bus with a notification server here, so nothing can be shown."
    echo "  --post still delivers the same content and notes the failed post on stderr:"
    "$notify" --post < "$sample" 2> "$work/post.err" | jq -c '{title, body}' | sed 's/^/  stdout: /'
    sed 's/^/  stderr: /' "$work/post.err"
  fi
  echo

  echo "== The share sheet under \"Open With\": cmake --install into a throwaway prefix =="
  prefix="$work/prefix"
  if cmake --install "$BUILD_DIR" --prefix "$prefix" > "$work/install.log" 2>&1; then
    (cd "$prefix" && find bin share/applications -type f | sort) | sed 's/^/  /'
    entry=$(ls "$prefix"/share/applications/*.desktop | head -n 1)
    echo "  $(basename "$entry"):"
    sed 's/^/    | /' "$entry"
  else
    echo "  cmake --install failed:"
    tail -n 5 "$work/install.log" | sed 's/^/    /'
    exit 1
  fi
)

desktop_demo "$@"
