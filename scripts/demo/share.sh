#!/usr/bin/env bash
# The share extension at work, headless: a photo made at run time (HEIC) and a link are
# shared with the one voice; the batch folder and its "handoff.json" are shown, the main
# application is opened through its desktop entry, and a pick and a cancel are shown too.
# Expects VELK_HOME, VELK_KEYCHAIN=file and BUILD_DIR (set by scripts/demo.sh). The voice
# list is left as one voice at the end.

share_demo() (
  set -euo pipefail
  : "${VELK_HOME:?}" "${BUILD_DIR:?}"
  share="$BUILD_DIR/share/VelkMacShare"
  tool="$BUILD_DIR/tools/velk-service/velk-contract"
  work="$VELK_HOME/share-demo"
  mkdir -p "$work/tmp" "$work/data/applications"
  export TMPDIR="$work/tmp"

  # A stand-in main application: its desktop entry's command notes that it was started.
  cat > "$work/main-app.sh" <<SCRIPT
#!/bin/sh
echo "main application opened" >> '$work/main-app.log'
SCRIPT
  chmod 700 "$work/main-app.sh"
  printf '[Desktop Entry]\nType=Application\nName=Velk\nExec=%s\n' "$work/main-app.sh" \
    > "$work/data/applications/app.velk.mac.desktop"
  export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/none"

  # Shows a record with its Base64 previews shortened.
  show_record() { sed -E 's/("preview":"[^"]{32})[^"]*"/\1…"/g' "$1"; echo; }

  echo "== A photo made now: 1200 × 900, encoded as HEIC =="
  vips black "$work/black.v" 1200 900 --bands 3
  vips linear "$work/black.v" "$work/photo.jpg" "1 1 1" "40 120 200"
  heif-enc -q 80 -o "$work/Beach at dusk.heic" "$work/photo.jpg" > /dev/null
  ls -l "$work/Beach at dusk.heic" | sed 's/^/  /'

  echo
  echo "== One voice: the share hands off by itself =="
  "$tool" set-data velk.share.voices '[{"slug":"velk","name":"Velk"}]' > /dev/null
  echo "\$ VelkMacShare --headless 'Beach at dusk.heic' https://example.com/tide-tables"
  result=$("$share" --headless "$work/Beach at dusk.heic" "https://example.com/tide-tables")
  echo "  $result (exit 0)"
  batch=$(printf '%s' "$result" | sed -E 's/.*"batch":"([^"]*)".*/\1/')
  echo "The batch folder (the HEIC arrived as a JPEG):"
  ls -l "$batch" | sed 's/^/  /'
  echo "handoff.json (written last, atomically):"
  show_record "$batch/handoff.json" | sed 's/^/  /'
  for _ in $(seq 50); do [[ -s "$work/main-app.log" ]] && break; sleep 0.1; done
  echo "The main application's desktop entry was launched: $(cat "$work/main-app.log" 2>/dev/null || echo 'not yet')"

  echo
  echo "== Two voices: headless mode needs a pick =="
  "$tool" set-data velk.share.voices '[{"slug":"velk","name":"Velk"},{"slug":"scout","name":"Scout"}]' > /dev/null
  echo "\$ VelkMacShare --headless --items items.json   (a note, as the sharing app lists it)"
  set +e
  printf '[{"types":["public.plain-text"],"text":"Call the harbour office"}]' > "$work/items.json"
  "$share" --headless --items "$work/items.json" 2>&1 | sed 's/^/  /'
  echo "  (exit ${PIPESTATUS[0]})"
  echo "\$ VelkMacShare --headless --pick scout --items items.json"
  result=$("$share" --headless --pick scout --items "$work/items.json")
  echo "  $result (exit $?)"
  batch=$(printf '%s' "$result" | sed -E 's/.*"batch":"([^"]*)".*/\1/')
  show_record "$batch/handoff.json" | sed 's/^/  /'

  echo
  echo "== Cancel while loading =="
  echo "\$ VelkMacShare --headless --pick scout --cancel https://example.com"
  "$share" --headless --pick scout --cancel "https://example.com" | sed 's/^/  /'
  echo "  (exit ${PIPESTATUS[0]})"
  set -e

  "$tool" set-data velk.share.voices '[{"slug":"velk","name":"Velk"}]' > /dev/null
  echo
  echo "Batches now in the inbox:"
  ls "$(dirname "$batch")" | sed 's/^/  /'
)

share_demo
