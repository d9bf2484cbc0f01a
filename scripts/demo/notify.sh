#!/usr/bin/env bash
# The notification extension at work: sample payloads from notify/samples/ go through
# VelkMacNotify against velk-service, each shown as it arrived and as it is delivered.
# Expects VELK_HOME, VELK_KEYCHAIN=file, BUILD_DIR and VELK_SERVICE_URL (set by scripts/demo.sh).

notify_demo() (
  set -euo pipefail
  : "${VELK_HOME:?}" "${BUILD_DIR:?}" "${VELK_SERVICE_URL:?}"
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  notify="$BUILD_DIR/notify/VelkMacNotify"
  samples="$repo/notify/samples"
  # The arriving alert and the delivered texts; jq makes them easier to read when present.
  arrived() {
    if command -v jq > /dev/null; then jq -c '{alert: .aps.alert, category: (.aps.category // ""), velk: .velk}' "$1"; else cat "$1"; fi
  }
  delivered() {
    if command -v jq > /dev/null; then
      jq -c 'del(.userInfo) | if .communication.sender.image then .communication.sender.image = "(\(.communication.sender.image | length) Base64 characters)" else . end'
    else
      cat
    fi
  }
  show() {
    local title=$1 sample=$2
    shift 2
    echo "== $title =="
    echo "  arrived:   $(arrived "$samples/$sample")"
    echo "  delivered: $("$notify" "$@" < "$samples/$sample" | delivered)"
    echo
  }

  # The assistant "mia" gets a picture in the shared container, so its messages carry it.
  container=$("$BUILD_DIR/tools/velk-service/velk-contract" container 2>/dev/null || true)
  if [[ -n "$container" && -d "$container" ]]; then
    printf '\x89PNG\r\n\x1a\n(demo avatar)' > "$container/avatar-mia.png"
  fi

  show 'A finished turn: the reply stream shaped to its first sentence, sent as a message from Mia' done.json
  show 'A turn that ended in a reaction only: the emoji becomes the body' reaction.json
  show 'A card approval: the amount as a currency amount in the user'"'"'s locale, merchant and card' card_approval.json
  echo "  (the same payload with LANG=de_DE.UTF-8 and LANGUAGE=ja:)"
  echo "  delivered: $(LANG=de_DE.UTF-8 LANGUAGE=ja LC_ALL= LC_MONETARY= "$notify" < "$samples/card_approval.json" | delivered)"
  echo
  show 'A triaged inbound message: its card was merged into another one with a ready reply' triaged_inbound.json
  show 'A folder-access ask: the folder appended, written from the home folder' folder_ask.json
  show 'A stream that stalls for 5 s, with --deadline 1: delivered as it arrived, placeholder removed' stalled.json --deadline 1
)

notify_demo
