#!/usr/bin/env bash
# A card-approval notification end to end (VelkMacNotify against velk-service with its sample
# data) with a settings suite whose known-identifier lists hold 1,000,000 identifiers, against
# the same with an empty suite, in one run, in alternating rounds. Prints the best times and the ratio (target at
# most 1.2).
# Usage: bench/notify_suite_scale.sh BUILD_DIR   (configured with -DVELK_BUILD_BENCH=ON and
# built: VelkMacNotify velk-service velk-contract velk_notify_run_bench velk_settings_bench)
set -euo pipefail
build=$(cd "${1:?usage: bench/notify_suite_scale.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
notify="$build/notify/VelkMacNotify"
service="$build/tools/velk-service/velk-service"
contract="$build/tools/velk-service/velk-contract"
runner="$build/bench/velk_notify_run_bench"
filler="$build/bench/velk_settings_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-suite-bench.XXXXXX")
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/token")
"$service" --data "$source_dir/tools/velk-service/sample" --port 0 --token-file "$work/token" > "$work/address" &
service_pid=$!
for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
url=$(head -n 1 "$work/address")
payload="$source_dir/notify/samples/card_approval.json"

# One home per suite: the same session and address, known lists only in the second.
for home in empty large; do
  export VELK_HOME="$work/$home" VELK_KEYCHAIN=file
  printf '%s' "$token" | "$contract" store-session > /dev/null
  "$contract" set-base "$url" > /dev/null
done
VELK_HOME="$work/large" "$filler" fill-known 1000000
echo "suite with 1,000,000 known identifiers: $(du -h "$work/large/preferences/"*.sqlite | cut -f1)"

# The card must really be fetched: the title then names the payment, not the push's own text.
VELK_HOME="$work/large" "$notify" --deadline 10 < "$payload" > "$work/out.json"
if ! grep -q '"title":"' "$work/out.json" || grep -q '^{"title":"Payment waiting"' "$work/out.json"; then
  echo "the card was not fetched: $(head -c 300 "$work/out.json")" >&2
  exit 1
fi

# Alternating rounds, so that load from elsewhere on the machine falls on both alike.
empty_s=1e9 large_s=1e9
for _ in $(seq 5); do
  read -r e _ < <(VELK_HOME="$work/empty" "$runner" "$payload" "$runs" "$notify" --deadline 10)
  read -r l _ < <(VELK_HOME="$work/large" "$runner" "$payload" "$runs" "$notify" --deadline 10)
  empty_s=$(awk -v a="$empty_s" -v b="$e" 'BEGIN { print (b < a ? b : a) }')
  large_s=$(awk -v a="$large_s" -v b="$l" 'BEGIN { print (b < a ? b : a) }')
done
awk -v e="$empty_s" -v l="$large_s" 'BEGIN {
  printf "card approval, empty suite:                  %.4f s\n", e
  printf "card approval, 1,000,000 known identifiers:  %.4f s\n", l
  printf "ratio = %.2f (target <= 1.2)\n", l / e
}'
