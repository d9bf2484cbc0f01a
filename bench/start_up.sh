#!/usr/bin/env bash
# Start-up of the programs that run once per event, against `curl --version` (a program that
# loads an HTTP stack, prints a line and ends) in the same run, in alternating rounds:
#   a plain notification       VelkMacNotify on a payload that asks nothing of the service
#   a headless share of a text  VelkMacShare --headless --items with one plain text (the main
#                               application not installed, so nothing is launched)
# Prints each one's best wall time and peak RSS beside curl's, and the ratio (target at most 1.5).
# Usage: bench/start_up.sh BUILD_DIR   (configured with -DVELK_BUILD_BENCH=ON and built:
# VelkMacNotify VelkMacShare velk_notify_run_bench)
set -euo pipefail
build=$(cd "${1:?usage: bench/start_up.sh BUILD_DIR}" && pwd)
rounds=${ROUNDS:-20}
runner="$build/bench/velk_notify_run_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-start-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VELK_HOME="$work/home" VELK_KEYCHAIN=file TMPDIR="$work/tmp" XDG_DATA_HOME="$work/none" XDG_DATA_DIRS="$work/none"
mkdir -p "$TMPDIR"
printf '%s' '{"aps":{"alert":{"title":"Reminder","body":"The venue opens at nine."}}}' > "$work/payload.json"
printf '%s' '[{"types":["public.plain-text"],"text":"see you at nine"}]' > "$work/items.json"
: > "$work/empty"

# measure LABEL STDIN COMMAND...: best wall time and largest peak RSS over the rounds, each
# round one run of curl --version and one of COMMAND.
measure() {
  local label=$1 input=$2
  shift 2
  local round ours reference
  for ((round = 0; round < rounds; round++)); do
    reference+=$("$runner" "$work/empty" 1 curl --version)$'\n'
    ours+=$("$runner" "$input" 1 "$@")$'\n'
  done
  awk -v label="$label" -v ours="$ours" -v reference="$reference" 'function best(lines, field,   n, i, parts, value, result) {
      n = split(lines, parts, "\n")
      for (i = 1; i <= n; i++) {
        if (parts[i] == "") continue
        split(parts[i], value, " ")
        if (field == 1 ? (result == "" || value[1] < result) : (result == "" || value[2] > result)) result = value[field]
      }
      return result
    }
    BEGIN {
      o = best(ours, 1); r = best(reference, 1)
      printf "%s\n", label
      printf "  curl --version: %6.1f ms (peak RSS %.1f MiB)\n", r * 1000, best(reference, 2) / 1024
      printf "  ours:           %6.1f ms (peak RSS %.1f MiB)\n", o * 1000, best(ours, 2) / 1024
      printf "  ratio ours / curl = %.2f (target <= 1.5)\n", o / r
    }'
}
measure "a plain notification (VelkMacNotify)" "$work/payload.json" "$build/notify/VelkMacNotify"
measure "a headless share of one text (VelkMacShare --headless)" "$work/empty" \
  "$build/share/VelkMacShare" --headless --items "$work/items.json"
