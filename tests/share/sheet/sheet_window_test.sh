#!/usr/bin/env bash
# The share sheet as a desktop user meets it, driven from outside by real X clients.
#   sheet_window_test.sh no-display VelkMacShare velk-contract
#     no display to open a window on: one line on stderr, the failed result, exit 1.
#   sheet_window_test.sh xvfb VelkMacShare velk-contract
#     an X server with an 800-pixel-high screen (Xvfb); xdotool types into the window and
#     xwininfo/xprop read its title, icon and geometry. Exits 77 when Xvfb cannot start.
set -uo pipefail
mode="$1"
share_bin="$2"
contract_bin="$3"

scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  if ((failures)); then echo "$failures failure(s)"; exit 1; fi
  echo OK
  exit 0
}

# A share request of its own: its own container, settings and temporary folder, and no
# main application to open.
export VELK_HOME="$scratch/velk" XDG_DATA_HOME="$scratch/data" TMPDIR="$scratch/tmp" HOME="$scratch/home"
export VELK_KEYCHAIN=file
mkdir -p "$TMPDIR" "$HOME" "$XDG_DATA_HOME"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
voices="["
for index in $(seq 0 24); do voices+="{\"slug\":\"v$index\",\"name\":\"Voice $index\"},"; done
voices="${voices%,}]"
"$contract_bin" set-data velk.share.voices "$voices" >/dev/null || fail "velk-contract set-data"
"$contract_bin" set-text velk.ui.language en >/dev/null || fail "velk-contract set-text"
printf 'tide tables\n' >"$scratch/note.txt"

if [[ "$mode" == no-display ]]; then
  for display in "" ":97" "127.0.0.1:97"; do
    if [[ -n "$display" ]]; then export DISPLAY="$display"; else unset DISPLAY; fi
    # A missing item would be bad usage (exit 2): the display is judged before any item.
    timeout 20 "$share_bin" "$scratch/note.txt" "$scratch/missing" >"$scratch/out" 2>"$scratch/err"
    code=$?
    [[ $code == 1 ]] || fail "DISPLAY='$display': exit $code, expected 1"
    [[ "$(cat "$scratch/out")" == '{"result":"failed"}' ]] || fail "DISPLAY='$display': printed $(cat "$scratch/out")"
    [[ $(wc -l <"$scratch/err") == 1 ]] || fail "DISPLAY='$display': stderr is not one line: $(cat "$scratch/err")"
    grep -q "no display" "$scratch/err" || fail "DISPLAY='$display': stderr says $(cat "$scratch/err")"
  done
  [[ ! -e "$VELK_HOME/containers" ]] || [[ -z "$(ls -A "$VELK_HOME"/containers/*/share-inbox 2>/dev/null)" ]] ||
    fail "something was handed off"
  finish
fi

for tool in Xvfb xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s "$scratch/display" ]]; then
  echo "SKIP: Xvfb could not start: $(tail -n 3 "$scratch/xvfb.log")"
  exit 77
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"

# Shares the note, waits for the sheet's window, checks it, then `act WINDOW` drives it.
# Prints the result line; the exit status is VelkMacShare's.
run_sheet() {
  local act="$1" window="" pid code
  "$share_bin" "$scratch/note.txt" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^Share with Velk$' 2>/dev/null | head -n 1)
    [[ -n "$window" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$window" ]]; then
    fail "no window titled 'Share with Velk' appeared: $(cat "$scratch/err")"
    kill "$pid" 2>/dev/null
    wait "$pid"
    return 1
  fi
  local info height top
  info=$(xwininfo -id "$window")
  height=$(sed -n 's/^ *Height: //p' <<<"$info")
  top=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  (( height + top <= 800 )) || fail "the window (top $top, height $height) runs past the 800-pixel screen"
  (( height > 200 )) || fail "the window is only $height pixels high"
  local icon=""
  for _ in $(seq 30); do
    icon=$(xprop -id "$window" _NET_WM_ICON | head -c 200)
    grep -q "_NET_WM_ICON(CARDINAL) = " <<<"$icon" && break
    sleep 0.1
  done
  grep -q "_NET_WM_ICON(CARDINAL) = " <<<"$icon" || fail "the window has no icon: $icon"
  # The desktop entry's StartupWMClass, so that docks match the window to it.
  xprop -id "$window" WM_CLASS | grep -q '"VelkMacShare"' || fail "window class: $(xprop -id "$window" WM_CLASS)"
  # A fixed-size dialog: the window manager is asked for a title and a close button, and
  # offers neither maximising (Motif function 16, decoration 64) nor minimising (8, 32).
  local motif functions decorations
  motif=$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.*= //p')
  IFS=', ' read -r _ functions decorations _ <<<"$motif"
  if [[ -z "$functions" ]] || (( functions & 24 || decorations & 96 || !(functions & 32) )); then
    fail "the window offers to maximise or minimise, or not to close: _MOTIF_WM_HINTS = $motif"
  fi
  xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q "_NET_WM_WINDOW_TYPE_DIALOG" ||
    fail "not a dialog: $(xprop -id "$window" _NET_WM_WINDOW_TYPE)"
  [[ "$(xdotool getwindowname "$window")" == "Share with Velk" ]] || fail "the window is titled $(xdotool getwindowname "$window")"
  xdotool windowfocus --sync "$window"
  sleep 0.5
  "$act" "$window"
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the sheet did not end"
    kill "$pid"
  fi
  wait "$pid"
  code=$?
  # Nothing from Qt Quick or the sheet's QML on stderr, whatever the keys did.
  grep -E "QQuickItem|ShareView.qml" "$scratch/err" && fail "$act: the sheet warned on stderr"
  left_nothing "$act"
  return $code
}

# The share's private copies are gone once the program has ended, however it ended.
left_nothing() {
  local left
  left=$(find "$TMPDIR" -path "$TMPDIR/velk-*/*" 2>/dev/null)
  [[ -z "$left" ]] || fail "$1: left behind: $left"
}

expect_picked() {
  local name="$1" slug="$2" code="$3" batch
  [[ $code == 0 ]] || { fail "$name: exit $code: $(cat "$scratch/out" "$scratch/err")"; return; }
  batch=$(sed -n 's/.*"batch":"\([^"]*\)".*/\1/p' "$scratch/out")
  grep -q "\"bot\":\"$slug\"" "$batch/handoff.json" 2>/dev/null ||
    fail "$name: handed off to $(grep -o '"bot":"[^"]*"' "$batch/handoff.json" 2>/dev/null), expected $slug"
}
expect_cancelled() {
  local name="$1" code="$2"
  [[ $code == 3 ]] || fail "$name: exit $code, expected 3 (cancelled)"
  grep -q '"result":"cancelled"' "$scratch/out" || fail "$name: printed $(cat "$scratch/out")"
}

keys_down_down_return() { xdotool key --delay 80 Down Down Return; }
keys_tab_tab_tab_space() { xdotool key --delay 80 Tab Tab Tab space; }
keys_up_keypad_enter() { xdotool key --delay 80 Up KP_Enter; }
keys_up_down_return() { xdotool key --delay 80 Up Down Return; }
keys_escape() { xdotool key Escape; }
click_cancel() {
  # Cancel sits 16 pixels in from the window's bottom-right corner.
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $((WIDTH - 16 - 12)) $((HEIGHT - 16 - 8)) click 1
}

run_sheet keys_down_down_return; expect_picked "Down Down Return" v1 $?
run_sheet keys_tab_tab_tab_space; expect_picked "Tab Tab Tab Space" v2 $?
run_sheet keys_up_keypad_enter; expect_picked "Up, keypad Enter (the last row, scrolled into view)" v24 $?
run_sheet keys_up_down_return; expect_cancelled "Return on Cancel" $?
run_sheet keys_escape; expect_cancelled "Escape" $?
run_sheet click_cancel; expect_cancelled "a click on Cancel at the bottom of a full screen" $?

# Cancelled while a large file is still being copied: the program ends once the copy is
# stopped and removed.
head -c $((64 << 20)) /dev/zero >"$scratch/large.bin"
"$share_bin" --render "$scratch/sheet.png" --cancel "$scratch/large.bin" "$scratch/note.txt" >"$scratch/out" 2>"$scratch/err"
expect_cancelled "Cancel while copying" $?
left_nothing "Cancel while copying"

# The display goes away under the open sheet (the X server ends, the session is over): the
# share fails as any other, with its one line and result, instead of ending without a word.
"$share_bin" "$scratch/note.txt" >"$scratch/out" 2>"$scratch/err" &
pid=$!
for _ in $(seq 200); do
  xdotool search --onlyvisible --name '^Share with Velk$' >/dev/null 2>&1 && break
  sleep 0.1
done
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=""
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && { fail "the sheet outlived its display"; kill "$pid"; }
wait "$pid"
code=$?
[[ $code == 1 ]] || fail "display gone: exit $code, expected 1"
[[ "$(cat "$scratch/out")" == '{"result":"failed"}' ]] || fail "display gone: printed $(cat "$scratch/out")"
grep -q "VelkMacShare: the share sheet lost its display" "$scratch/err" || fail "display gone: stderr says $(cat "$scratch/err")"
finish
