#!/usr/bin/env bash
# The shared contract at work: what the extensions read (container, settings, service
# address, session presence), an authorised request reaching the substitute service, and the
# rules for a bad address and a replaced session. Every change is undone before the end.
# Expects VELK_HOME, VELK_KEYCHAIN=file, BUILD_DIR and VELK_SERVICE_URL (set by scripts/demo.sh).
# The token is never printed.

contract_demo() (
  set -euo pipefail
  : "${VELK_HOME:?}" "${BUILD_DIR:?}" "${VELK_SERVICE_URL:?}"
  tool="$BUILD_DIR/tools/velk-service/velk-contract"
  field() { "$tool" show | grep -E "^($1):" | sed 's/^/  /'; }
  last_logged() {
    curl -s "$VELK_SERVICE_URL/_velk/log" | tail -n 1 | sed 's/^/  /'
  }

  echo "== The contract as the extensions see it =="
  "$tool" show | sed 's/^/  /'

  echo
  echo "== An authorised request, as the file provider sends it =="
  "$tool" check | sed 's/^/  /'
  echo "velk-service logged it (whether an Authorization header came and matched, never its value):"
  last_logged

  echo
  echo "== The service address rule =="
  "$tool" set-base "not a url" > /dev/null
  echo "velk.base = \"not a url\": the notification extension falls back to its default, the file provider has none"
  field 'address, with default|address, no default'
  "$tool" set-base "http://files.example.com" > /dev/null
  echo "velk.base = plain http off loopback: no request is built, so no token crosses the network in the clear"
  field 'catalog request'
  "$tool" set-base "$VELK_SERVICE_URL" > /dev/null
  echo "velk.base restored:"
  field 'velk.base'

  echo
  echo "== A session replaced by the main application is read by the next request =="
  session_file=$(find "$VELK_HOME/keychain" -type f -name session | head -n 1)
  backup=$(mktemp "$VELK_HOME/session-backup.XXXXXX")
  cp -p "$session_file" "$backup"
  trap 'mv -f "$backup" "$session_file"' EXIT
  printf 'an-expired-session' | "$tool" store-session > /dev/null
  echo "with another token stored:"
  "$tool" check | sed 's/^/  /' || true
  mv -f "$backup" "$session_file"
  trap - EXIT
  echo "with the signed-in session back:"
  "$tool" check | sed 's/^/  /'
)

contract_demo
