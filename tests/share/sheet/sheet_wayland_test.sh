#!/usr/bin/env bash
# The share sheet on a Wayland desktop: a real compositor (weston) and no X display.
#   sheet_wayland_test.sh VelkMacShare velk-contract [SCREENSHOT.png]
# - without Qt's Wayland plugin (hidden in a mount namespace of its own, as root): one line on
#   stderr, the failed result, exit 1, never an abort;
# - with QT_QPA_PLATFORM=xcb forced: the same, and the line says there is no X display;
# - with the plugin: the sheet opens on Wayland (weston nested in Xvfb, which gives it a
#   keyboard and a mouse), takes Escape, and its title bar has nothing that maximises it.
# SCREENSHOT.png, when given, receives the sheet on weston. Exits 77 when weston or Xvfb is missing.
set -uo pipefail
share_bin="$1"
contract_bin="$2"
screenshot="${3:-}"

for tool in weston Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
share_env=(env VELK_HOME="$scratch/velk" XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS="$scratch/none"
  TMPDIR="$scratch/tmp" VELK_KEYCHAIN=file)
mkdir -p "$scratch/tmp" "$scratch/data"
"${share_env[@]}" "$contract_bin" set-data velk.share.voices \
  '[{"slug":"mara","name":"Mara"},{"slug":"milo","name":"Milo"},{"slug":"mina","name":"Mina"}]' >/dev/null ||
  fail "velk-contract set-data"
"${share_env[@]}" "$contract_bin" set-text velk.ui.language en >/dev/null || fail "velk-contract set-text"
printf 'tide tables\n' >"$scratch/note.txt"

# Waits for a compositor's socket.
wait_for_socket() {
  for _ in $(seq 100); do
    [[ -S "$XDG_RUNTIME_DIR/$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

# The sheet ends at once, as a failed share: exit 1, one line on stderr, the failed result.
expect_failed_share() {
  local name="$1" code="$2"
  [[ $code == 1 ]] || fail "$name: exit $code, expected 1: $(cat "$scratch/err")"
  [[ "$(cat "$scratch/out")" == '{"result":"failed"}' ]] || fail "$name: printed $(cat "$scratch/out")"
  [[ $(wc -l <"$scratch/err") == 1 ]] || fail "$name: stderr is not one line: $(cat "$scratch/err")"
}

# A compositor without a screen, for the cases where the sheet never opens a window.
weston --backend=headless-backend.so --socket=wl-headless --idle-time=0 >"$scratch/weston-headless.log" 2>&1 &
pids+=($!)
wait_for_socket wl-headless || { echo "SKIP: weston could not start: $(tail -n 3 "$scratch/weston-headless.log")"; exit 77; }

# Qt's Wayland plugin not installed: the platform plugins' folder is seen without it.
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null)/platforms
if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null || [[ ! -d "$plugins" ]]; then
  echo "not tried without Qt's Wayland plugin: needs root, unshare and qtpaths6"
else
  mkdir "$scratch/platforms"
  find "$plugins" -maxdepth 1 -name '*.so' ! -name 'libqwayland*' -exec cp {} "$scratch/platforms/" \;
  WAYLAND_DISPLAY=wl-headless timeout 30 unshare --mount --propagation private sh -c \
    'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$scratch/platforms" "$plugins" \
    "${share_env[@]}" "$share_bin" "$scratch/note.txt" >"$scratch/out" 2>"$scratch/err"
  code=$?
  expect_failed_share "no Wayland plugin" $code
  grep -q "Wayland platform plugin is not installed (package qt6-wayland)" "$scratch/err" ||
    fail "no Wayland plugin: stderr says $(cat "$scratch/err")"
fi

# QT_QPA_PLATFORM=xcb with only Wayland there.
WAYLAND_DISPLAY=wl-headless QT_QPA_PLATFORM=xcb timeout 30 "${share_env[@]}" "$share_bin" "$scratch/note.txt" \
  >"$scratch/out" 2>"$scratch/err"
expect_failed_share "QT_QPA_PLATFORM=xcb" $?
grep -q "no X display" "$scratch/err" || fail "QT_QPA_PLATFORM=xcb: stderr says $(cat "$scratch/err")"

# With the plugin: weston nested in an X server, whose keyboard and mouse it passes on. The
# sheet is found in weston's screenshots by its background colour.
for tool in weston-screenshooter vips vipsheader; do
  command -v "$tool" >/dev/null || { echo "not tried on a Wayland desktop: $tool is not installed"; finish_now=1; }
done
if [[ -z "${finish_now:-}" ]]; then
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do
    [[ -s "$scratch/display" ]] && break
    sleep 0.1
  done
  x_display=":$(head -n 1 "$scratch/display")"
  DISPLAY="$x_display" weston --debug --backend=x11-backend.so --use-pixman --width=800 --height=600 \
    --socket=wl-desktop --idle-time=0 >"$scratch/weston.log" 2>&1 &
  pids+=($!)
  wait_for_socket wl-desktop || fail "weston on X11 did not start: $(tail -n 3 "$scratch/weston.log")"
fi

# The sheet's content in a screenshot of weston's output, as "left top right bottom" in
# pixels; empty while it is not drawn.
sheet_rectangle() {
  rm -f "$scratch"/wayland-screenshot*.png
  (cd "$scratch" && WAYLAND_DISPLAY=wl-desktop weston-screenshooter >/dev/null 2>&1) || return 0
  local shot width height bands
  shot=$(ls "$scratch"/wayland-screenshot*.png 2>/dev/null | head -n 1)
  [[ -n "$shot" ]] || return 0
  mv "$shot" "$scratch/shot.png"
  width=$(vipsheader -f width "$scratch/shot.png")
  height=$(vipsheader -f height "$scratch/shot.png")
  bands=$(vipsheader -f bands "$scratch/shot.png")
  vips rawsave "$scratch/shot.png" "$scratch/shot.raw" || return 0
  /usr/bin/python3 - "$scratch/shot.raw" "$width" "$height" "$bands" <<'PY'
import sys
raw = open(sys.argv[1], "rb").read()
width, height, bands = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
background = (243, 239, 230)  # the light sheet: 0.953, 0.937, 0.902
found = []
for y in range(height):
    row = raw[y * width * bands:(y + 1) * width * bands]
    for x in range(width):
        pixel = row[x * bands:x * bands + 3]
        if all(abs(pixel[i] - background[i]) <= 2 for i in range(3)):
            found.append((x, y))
if len(found) > 300 * 60:
    xs = [x for x, _ in found]
    ys = [y for _, y in found]
    print(min(xs), min(ys), max(xs), max(ys))
PY
}

if [[ -z "${finish_now:-}" ]]; then
  # Opens the sheet on weston; $share_pid, and its content's rectangle in $left $top $right $bottom.
  open_sheet() {
    WAYLAND_DISPLAY=wl-desktop "${share_env[@]}" "$share_bin" "$scratch/note.txt" "$XDG_RUNTIME_DIR" \
      >"$scratch/out" 2>"$scratch/err" &
    share_pid=$!
    pids+=("$share_pid")
    local rectangle=""
    for _ in $(seq 60); do
      rectangle=$(sheet_rectangle)
      [[ -n "$rectangle" ]] && break
      kill -0 "$share_pid" 2>/dev/null || break
      sleep 0.5
    done
    [[ -n "$rectangle" ]] || { fail "$1: the sheet did not show on weston: $(cat "$scratch/err")"; return 1; }
    read -r left top right bottom <<<"$rectangle"
  }
  end_sheet() {
    for _ in $(seq 100); do
      kill -0 "$share_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$share_pid" 2>/dev/null && { fail "$1: the sheet did not end"; kill "$share_pid"; }
    wait "$share_pid"
    code=$?
  }
  click() { DISPLAY="$x_display" xdotool mousemove "$1" "$2" click 1; }

  if open_sheet "title bar"; then
    [[ -n "$screenshot" ]] && vips crop "$scratch/shot.png" "$screenshot" $((left - 24)) $((top - 56)) \
      $((right - left + 49)) $((bottom - top + 81))
    # Where a title bar's maximise button sits (the one Qt draws: 37 pixels in from the
    # right, half-way down a 30-pixel bar). Maximising the fixed-size sheet broke the
    # connection to the compositor; there is nothing there to press now.
    click $((right - 37)) $((top - 15))
    sleep 1
    kill -0 "$share_pid" 2>/dev/null || fail "title bar: the sheet ended after a click in its title bar: $(cat "$scratch/err")"
    [[ "$(sheet_rectangle)" == "$left $top $right $bottom" ]] || fail "title bar: the sheet changed its size or place"
    # The keyboard reaches the sheet on Wayland: Escape cancels.
    DISPLAY="$x_display" xdotool key Escape
    end_sheet "Escape on Wayland"
    [[ $code == 3 ]] || fail "Escape on Wayland: exit $code, expected 3: $(cat "$scratch/out" "$scratch/err")"
    grep -q '"reason":"folder"' "$scratch/out" || fail "Wayland: the folder left out is not in the result: $(cat "$scratch/out")"
  fi
  if open_sheet "close button"; then
    # The close button at the right end of the title bar cancels, as closing the window does.
    click $((right - 14)) $((top - 14))
    end_sheet "close button"
    [[ $code == 3 ]] || fail "close button: exit $code, expected 3: $(cat "$scratch/out" "$scratch/err")"
  fi
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo OK
