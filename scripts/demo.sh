#!/usr/bin/env bash
# Sets everything up, then shows the extensions at work against the substitute service on
# its sample data, in a throwaway VELK_HOME that is removed at the end.
# Usage: scripts/demo.sh
# For a developer: VELK_DEMO_NO_SETUP=1 BUILD_DIR=<build folder> skips the setup and uses
# binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [[ "${VELK_DEMO_NO_SETUP:-}" != 1 ]]; then
  scripts/setup.sh default
  BUILD_DIR="$repo/build/default"
fi
export BUILD_DIR="${BUILD_DIR:-$repo/build/default}"
export VELK_HOME
VELK_HOME=$(mktemp -d "${TMPDIR:-/tmp}/velk-demo.XXXXXX")
export VELK_KEYCHAIN=file
service="$BUILD_DIR/tools/velk-service/velk-service"
contract_tool="$BUILD_DIR/tools/velk-service/velk-contract"

service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$VELK_HOME"
}
trap cleanup EXIT

# The service gets its token from a private file, so it never shows in a process list.
# The token stays in this script: it is not exported to the demo parts.
token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
mkdir -p "$VELK_HOME/service"
(umask 077 && printf '%s' "$token" > "$VELK_HOME/service/token")
cp -R tools/velk-service/sample "$VELK_HOME/service/data"

"$service" --data "$VELK_HOME/service/data" --port 0 --token-file "$VELK_HOME/service/token" \
  --log "$VELK_HOME/service/requests.log" > "$VELK_HOME/service/address" &
service_pid=$!
for _ in $(seq 100); do
  [[ -s "$VELK_HOME/service/address" ]] && break
  kill -0 "$service_pid" 2>/dev/null || { echo "demo: velk-service did not start" >&2; exit 1; }
  sleep 0.1
done
export VELK_SERVICE_URL
VELK_SERVICE_URL=$(head -n 1 "$VELK_HOME/service/address")
[[ -n "$VELK_SERVICE_URL" ]] || { echo "demo: velk-service did not print its address" >&2; exit 1; }

printf '%s' "$token" | "$contract_tool" store-session > /dev/null
"$contract_tool" set-base "$VELK_SERVICE_URL" > /dev/null

run_parts() {
  echo "== Velk demo =="
  echo "VELK_HOME:        $VELK_HOME (removed at the end)"
  echo "velk-service:     $VELK_SERVICE_URL, sample data from tools/velk-service/sample"
  echo "session:          a random token, stored with the file backend (never printed)"
  echo
  local parts=(contract notify files share)
  local part script
  for script in scripts/demo/*.sh; do
    part=$(basename "$script" .sh)
    [[ " ${parts[*]} " == *" $part "* ]] || parts+=("$part")
  done
  # A part that fails is reported, and the others still run.
  local failed=()
  for part in "${parts[@]}"; do
    script="scripts/demo/$part.sh"
    [[ -f "$script" ]] || continue
    echo
    echo "######## $part ########"
    bash "$script" || failed+=("$part")
  done
  if ((${#failed[@]})); then
    echo
    echo "demo: these parts failed: ${failed[*]}"
    return 1
  fi
}

output="$VELK_HOME/demo-output.txt"
status=0
run_parts 2>&1 | tee "$output" || status=1

echo
if grep -qF "$token" "$output" "$VELK_HOME/service/requests.log"; then
  echo "demo: the session token appeared in the output or the service log" >&2
  exit 1
fi
echo "The session token appeared nowhere in the demo output or the service's request log."
exit "$status"
