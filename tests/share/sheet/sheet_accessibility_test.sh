#!/usr/bin/env bash
# The share sheet as a screen-reader user meets it: a real window on an X server (Xvfb), its
# accessibility tree read and its buttons pressed through AT-SPI (at-spi2-core on a private
# D-Bus session bus, with accessibility switched on as a screen reader does), by
# sheet_accessibility.py.
#   sheet_accessibility_test.sh VelkMacShare velk-contract [TREE.txt]
# TREE.txt, when given, receives the trees of the voice picker and of a failed share as a
# screen reader reads them.
# Exits 77 when Xvfb, dbus-daemon, at-spi2-core or Python's AT-SPI bindings are missing.
set -uo pipefail
share_bin="$1"
contract_bin="$2"
tree_out="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
reader=("/usr/bin/python3" "$here/sheet_accessibility.py")

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [[ -x "$candidate" ]] && launcher="$candidate" && break
done
for tool in Xvfb dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[[ -n "$launcher" ]] || { echo "SKIP: at-spi-bus-launcher is not installed (at-spi2-core)"; exit 77; }
"${reader[0]}" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
  { echo "SKIP: Python's AT-SPI bindings are not installed (python3-gi, gir1.2-atspi-2.0)"; exit 77; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [[ -s "$scratch/bus.pid" ]] && kill "$(cat "$scratch/bus.pid")" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# An X server, a session bus of our own and the accessibility bus on it, whose socket goes
# into a runtime folder of our own.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
[[ -s "$scratch/display" ]] || { echo "SKIP: Xvfb could not start: $(tail -n 3 "$scratch/xvfb.log")"; exit 77; }
export DISPLAY=":$(head -n 1 "$scratch/display")"
dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$scratch/bus.address" 5>"$scratch/bus.pid" ||
  { echo "SKIP: dbus-daemon could not start a session bus"; exit 77; }
export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$scratch/bus.address")"
"$launcher" --launch-immediately >"$scratch/launcher.log" 2>&1 &
pids+=($!)
# A screen reader switches accessibility on; applications that start afterwards take part.
enabled=""
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1; then
    enabled=yes
    break
  fi
  sleep 0.1
done
[[ -n "$enabled" ]] || { echo "FAIL: the accessibility bus did not start: $(cat "$scratch/launcher.log")"; exit 1; }

# A share request of its own: its own container, settings and temporary folder, and no main
# application to open.
share_env=(env VELK_HOME="$scratch/velk" XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS="$scratch/none"
  TMPDIR="$scratch/tmp" VELK_KEYCHAIN=file)
mkdir -p "$scratch/tmp" "$scratch/data" "$scratch/photos"
set_voices() {
  "${share_env[@]}" "$contract_bin" set-data velk.share.voices "$1" >/dev/null || fail "velk-contract set-data"
  "${share_env[@]}" "$contract_bin" set-text velk.ui.language en >/dev/null || fail "velk-contract set-text"
}
printf 'tide tables\n' >"$scratch/note.txt"

# Starts a share with `$@` as its items; its pid in $share_pid.
start_share() {
  "${share_env[@]}" "$share_bin" "$@" >"$scratch/out" 2>"$scratch/err" &
  share_pid=$!
}
# Waits for the share to end by itself; its exit status in $code.
end_share() {
  local name="$1"
  for _ in $(seq 200); do
    kill -0 "$share_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$share_pid" 2>/dev/null; then
    fail "$name: the sheet did not end"
    kill "$share_pid"
  fi
  wait "$share_pid"
  code=$?
}
# The tree once it shows `$1`, in $tree.
read_tree() {
  tree=$("${reader[@]}" tree "$share_pid" "$1" 2>&1) || fail "reading the tree: $tree"
}
expect_line() { grep -qxF -- "$2" <<<"$tree" || fail "$1: no line '$2' in the tree:"$'\n'"$tree"; }
expect_no() { grep -qF -- "$2" <<<"$tree" && fail "$1: the tree has '$2':"$'\n'"$tree"; }
# Nothing a screen reader stops on is without a name.
expect_all_named() {
  grep -E '"" \[[^]]*focusable' <<<"$tree" && fail "$1: an unnamed focus stop in the tree:"$'\n'"$tree"
}

three='[{"slug":"mara","name":"Mara"},{"slug":"milo","name":"Milo"},{"slug":"mina","name":"Mina"}]'

# The picker: the title, the label, each voice and Cancel, each button pressable; a press on a
# voice picks it, as Return does.
set_voices "$three"
start_share "$scratch/note.txt" "$scratch/photos"
read_tree 'push button "Cancel"'
[[ -n "$tree_out" ]] && printf 'The voice picker, with a folder left out of the share:\n\n%s\n' "$tree" >"$tree_out"
expect_line "picker" '  frame "Share with Velk" [showing]'
# Labels are "focusable" for a screen reader's caret, though the keyboard's Tab passes them by.
expect_line "picker" '    label "Send to" [focusable, showing]'
for name in Mara Milo Mina Cancel; do
  grep -qE "^    push button \"$name\" \[focusable(, focused)?, showing\] actions: Press$" <<<"$tree" ||
    fail "picker: no pressable button \"$name\":"$'\n'"$tree"
done
expect_line "picker" '    label "Left out 1 folder" [focusable, showing]'
expect_all_named "picker"
"${reader[@]}" press "$share_pid" Milo || fail "pressing Milo"
end_share "press on a voice"
[[ $code == 0 ]] || fail "press on a voice: exit $code: $(cat "$scratch/out" "$scratch/err")"
batch=$(sed -n 's/.*"batch":"\([^"]*\)".*/\1/p' "$scratch/out")
grep -q '"bot":"milo"' "$batch/handoff.json" 2>/dev/null || fail "press on a voice: not handed to milo: $(cat "$scratch/out")"

# A press on Cancel cancels, as Escape does.
start_share "$scratch/note.txt"
"${reader[@]}" press "$share_pid" Cancel || fail "pressing Cancel"
end_share "press on Cancel"
[[ $code == 3 ]] || fail "press on Cancel: exit $code, expected 3 (cancelled): $(cat "$scratch/out")"

# A share that fails: the failure is read out as an alert, the voices are gone, Cancel works.
printf '[{"types":["public.plain-text"]}]' >"$scratch/nothing.json"
start_share --items "$scratch/nothing.json"
read_tree 'alert "I couldn'"'"'t take this in. Try sharing it again."'
[[ -n "$tree_out" ]] && printf '\nA share that failed:\n\n%s\n' "$tree" >>"$tree_out"
expect_no "failure" 'push button "M'
expect_no "failure" 'label "Send to"'
grep -qE '^    alert "I couldn.t take this in. Try sharing it again." \[focusable, focused, showing\]$' <<<"$tree" ||
  fail "failure: the message does not have the focus:"$'\n'"$tree"
expect_all_named "failure"
"${reader[@]}" press "$share_pid" Cancel || fail "pressing Cancel on the failure"
end_share "Cancel on the failure"
[[ $code == 3 ]] || fail "Cancel on the failure: exit $code, expected 3"

# Many voices: every one is listed and the scroll bar is no stop of its own.
many="["
for index in $(seq 0 24); do many+="{\"slug\":\"v$index\",\"name\":\"Voice $index\"},"; done
set_voices "${many%,}]"
start_share "$scratch/note.txt"
read_tree 'push button "Cancel"'
[[ $(grep -c '^    push button "Voice ' <<<"$tree") == 25 ]] || fail "many voices: not 25 voice buttons:"$'\n'"$tree"
expect_no "many voices" "scroll bar"
expect_all_named "many voices"
"${reader[@]}" press "$share_pid" "Voice 24" || fail "pressing the last voice"
end_share "press on the last voice"
[[ $code == 0 ]] || fail "press on the last voice: exit $code"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo OK
