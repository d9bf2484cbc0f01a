#!/usr/bin/env bash
# VelkMacNotify on a "done" notification against curl reading the same turn stream from
# velk-service in the same run, on three streams:
#   sentences  10 MB of "text" events, each delta a sentence with a full stop
#   one line   10 MB of "text" deltas that make one line with no full stop ("word word ...")
#   one line   100 MB of the same, for the peak resident memory
# Prints each time ratio (target at most 1.5) and VelkMacNotify's peak resident memory (target
# under 40 MB for the 100 MB reply: work stops once the shaped result is settled).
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

# make_stream RUN KIND BYTES: text events of KIND (sentences or line) of about BYTES, then "done".
make_stream() {
  local stream="$work/data/api/velk/v1/turns/$1"
  mkdir -p "$stream"
  awk -v kind="$2" -v size="$3" 'BEGIN {
    print "event: text"; written = 12
    words = "data: {\"delta\": \"word word word word word word word word word word word word \"}"
    for (i = 0; written < size; i++) {
      if (kind == "sentences")
        line = sprintf("data: {\"delta\": \"Sentence %d of the reply, with **bold** and [[a/link|a label]] in it. \"}", i)
      else
        line = words
      print line; written += length(line) + 1
    }
    print ""; print "event: done"; print "data: {}"
  }' > "$stream/stream.sse"
}
make_stream run-sentences sentences 10000000
make_stream run-line line 10000000
make_stream run-line-100 line 100000000

token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/token" && printf 'Authorization: Bearer %s\n' "$token" > "$work/headers")
"$service" --data "$work/data" --port 0 --token-file "$work/token" > "$work/address" &
service_pid=$!
for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
url=$(head -n 1 "$work/address")

export VELK_HOME="$work/home" VELK_KEYCHAIN=file
printf '%s' "$token" | "$contract" store-session > /dev/null
"$contract" set-base "$url" > /dev/null
: > "$work/empty"

# measure RUN LABEL: curl and VelkMacNotify on one stream, best of $runs each.
measure() {
  printf '%s' "{\"aps\":{\"alert\":{\"title\":\"%@ replied\",\"body\":\"Velk has an answer\"}},\"velk\":{\"kind\":\"done\",\"run_id\":\"$1\"}}" \
    > "$work/payload.json"
  local curl_s curl_kib notify_s notify_kib
  read -r curl_s curl_kib < <("$runner" "$work/empty" "$runs" curl -sS -H "@$work/headers" -H "Accept: text/event-stream" \
    "$url/api/velk/v1/turns/$1/stream?after=0")
  read -r notify_s notify_kib < <("$runner" "$work/payload.json" "$runs" "$notify" --deadline 60)
  awk -v label="$2" -v c="$curl_s" -v n="$notify_s" -v rss="$notify_kib" -v crss="$curl_kib" 'BEGIN {
    printf "%s\n", label
    printf "  curl reading the stream:          %.3f s (peak RSS %.1f MiB)\n", c, crss / 1024
    printf "  VelkMacNotify on the same stream: %.3f s (peak RSS %.1f MiB)\n", n, rss / 1024
    printf "  ratio VelkMacNotify / curl = %.2f (target <= 1.5)\n", n / c
  }'
}
measure run-sentences "10 MB of sentences"
measure run-line "10 MB in one line without a full stop"
measure run-line-100 "100 MB in one line without a full stop (peak RSS target < 40 MB)"
