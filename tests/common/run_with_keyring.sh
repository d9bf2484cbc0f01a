#!/bin/sh
# Runs the Secret Service tests on a private D-Bus session bus with a fresh, unlocked
# gnome-keyring, in a throwaway home that is removed afterwards.
# Usage: run_with_keyring.sh DBUS_RUN_SESSION GNOME_KEYRING_DAEMON TEST_BINARY [ARGS...]
set -eu
dbus_run_session=$1
keyring_daemon=$2
shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velk-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/runtime" "$scratch/data" "$scratch/config" "$scratch/cache"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" \
       XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export VELK_KEYRING_DAEMON="$keyring_daemon"
# The daemon's unlock password is a throwaway for this scratch keyring only.
"$dbus_run_session" -- sh -c '
  printf "%s" scratch-keyring | "$VELK_KEYRING_DAEMON" --unlock --components=secrets >/dev/null || exit 77
  exec "$@"
' sh "$@"
