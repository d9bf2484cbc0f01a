#!/usr/bin/env bash
# VelkMacNotify on a "done" notification whose turn stream holds 10 MB of "text" events from
# velk-service, against curl reading the same stream in the same run. Prints the time ratio
# (target at most 1.5) and VelkMacNotify's peak resident memory.
# Usage: bench/notify_end_to_end.sh BUILD_DIR   (configured with -DVELK_BUILD_BENCH=ON and
# built: VelkMacNotify velk-service velk-contract velk_notify_run_bench)
set -euo pipefail
build=$(cd "${1:?usage: bench/notify_end_to_end.sh BUILD_DIR}" && pwd)
runs=${RUNS:-5}
notify="$build/notify/VelkMacNotify"
service="$build/tools/velk-service/velk-service"
contract="$build/tools/velk-service/velk-contract"
runner="$build/bench/velk_notify_run_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-notify-bench.XXXXXX")
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# 10 MB of text events, then "done".
stream="$work/data/api/velk/v1/turns/run-big"
mkdir -p "$stream"
awk 'BEGIN {
  print "event: text"; written = 12
  for (i = 0; written < 10000000; i++) {
    line = sprintf("data: {\"delta\": \"Sentence %d of the reply, with **bold** and [[a/link|a label]] in it. \"}", i)
    print line; written += length(line) + 1
  }
  print ""; print "event: done"; print "data: {}"
}' > "$stream/stream.sse"
echo "stream: $(du -h "$stream/stream.sse" | cut -f1) of text events"

token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/token" && printf 'Authorization: Bearer %s\n' "$token" > "$work/headers")
"$service" --data "$work/data" --port 0 --token-file "$work/token" > "$work/address" &
service_pid=$!
for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
url=$(head -n 1 "$work/address")

export VELK_HOME="$work/home" VELK_KEYCHAIN=file
printf '%s' "$token" | "$contract" store-session > /dev/null
"$contract" set-base "$url" > /dev/null
printf '%s' '{"aps":{"alert":{"title":"%@ replied","body":"Velk has an answer"}},"velk":{"kind":"done","run_id":"run-big"}}' > "$work/payload.json"
: > "$work/empty"

read -r curl_s curl_kib < <("$runner" "$work/empty" "$runs" curl -sS -H "@$work/headers" -H "Accept: text/event-stream" \
  "$url/api/velk/v1/turns/run-big/stream?after=0")
read -r notify_s notify_kib < <("$runner" "$work/payload.json" "$runs" "$notify" --deadline 60)
awk -v c="$curl_s" -v n="$notify_s" -v rss="$notify_kib" -v crss="$curl_kib" 'BEGIN {
  printf "curl reading the stream:         %.3f s (peak RSS %.1f MiB)\n", c, crss / 1024
  printf "VelkMacNotify on the same stream: %.3f s (peak RSS %.1f MiB)\n", n, rss / 1024
  printf "ratio VelkMacNotify / curl = %.2f (target <= 1.5)\n", n / c
}'
