#!/usr/bin/env bash
# The share sheet, drawn offscreen: VelkMacShare --render draws the sheet as it stands once
# the shared items are loaded, saves it as a PNG picture and cancels the request, so nothing
# is handed off. Shows the voice picker in light and dark appearance (two voices with
# pictures, one with the placeholder), the taking-in message after a pick, and the failure
# message for a share with nothing usable in it.
# Expects VELK_HOME, VELK_KEYCHAIN=file and BUILD_DIR (set by scripts/demo.sh). Leaves the
# voice list as one voice and removes the pictures it made.

sheet_demo() (
  set -euo pipefail
  : "${VELK_HOME:?}" "${BUILD_DIR:?}"
  share="$BUILD_DIR/share/VelkMacShare"
  tool="$BUILD_DIR/tools/velk-service/velk-contract"
  work="$VELK_HOME/sheet-demo"
  mkdir -p "$work/tmp"
  export TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen

  container=$("$tool" container)
  mkdir -p "$container"
  inbox="$container/share-inbox"
  batches() { if [[ -d "$inbox" ]]; then find "$inbox" -mindepth 1 -maxdepth 1 | wc -l; else echo 0; fi; }
  # Prints a picture's size and the colour of one pixel.
  describe() {
    echo "  $(basename "$1"): $(vipsheader -f width "$1") x $(vipsheader -f height "$1") points;" \
      "pixel ($2, $3) is RGB $(vips getpoint "$1" "$2" "$3" | tr ' ' ',' | sed 's/,$//')"
  }

  echo "== Three voices; two pictures are JPEG bytes under the .png name, one voice has none =="
  "$tool" set-data velk.share.voices \
    '[{"slug":"velk","name":"Velk"},{"slug":"scout","name":"Scout"},{"slug":"harbour","name":"Harbour Master"}]' > /dev/null
  vips black "$work/black.v" 96 96 --bands 3
  vips linear "$work/black.v" "$work/velk.jpg" "1 1 1" "214 120 64" --uchar
  vips linear "$work/black.v" "$work/scout.jpg" "1 1 1" "70 120 170" --uchar
  cp "$work/velk.jpg" "$container/avatar-velk.png"
  cp "$work/scout.jpg" "$container/avatar-scout.png"
  ls -l "$container"/avatar-*.png | sed 's/^/  /'
  before=$(batches)

  echo
  echo "== The voice picker, light and dark =="
  echo "\$ VelkMacShare --render picker-light.png https://example.com/tide-tables"
  result=$("$share" --render "$work/picker-light.png" https://example.com/tide-tables 2>/dev/null) || true
  echo "  $result"
  describe "$work/picker-light.png" 2 2
  echo "  (300 x 84 + 36 x 3; the background is 0.953, 0.937, 0.902 of full scale)"
  echo "\$ VelkMacShare --render picker-dark.png --dark https://example.com/tide-tables"
  "$share" --render "$work/picker-dark.png" --dark https://example.com/tide-tables > /dev/null 2>&1 || true
  describe "$work/picker-dark.png" 2 2
  echo "  (the dark background is 0.078, 0.075, 0.067 of full scale)"
  describe "$work/picker-light.png" 27 55
  echo "  (inside the first voice's round picture)"

  echo
  echo "== A tap on Scout while loading: the taking-in message replaces the picker =="
  echo "\$ VelkMacShare --render taking.png --pick scout https://example.com/tide-tables"
  result=$("$share" --render "$work/taking.png" --pick scout https://example.com/tide-tables 2>/dev/null) || true
  echo "  $result"
  describe "$work/taking.png" 27 55
  echo "  (where the first round picture was: now the sheet's background; the window keeps its size)"

  echo
  echo "== A share with nothing usable: the failure message =="
  printf '[{"types":["public.data"]}]' > "$work/nothing.json"
  echo "\$ VelkMacShare --render failed.png --items nothing.json"
  result=$("$share" --render "$work/failed.png" --items "$work/nothing.json" 2>/dev/null) || true
  echo "  $result"
  describe "$work/failed.png" 27 55
  echo "  (no picker: the failure message stands in its place)"

  echo
  echo "Batches handed off while rendering: $(( $(batches) - before )) (rendering only draws, then cancels)"
  echo "The pictures are in $work (removed with VELK_HOME at the end)."

  rm -f "$container/avatar-velk.png" "$container/avatar-scout.png"
  "$tool" set-data velk.share.voices '[{"slug":"velk","name":"Velk"}]' > /dev/null
)

sheet_demo
