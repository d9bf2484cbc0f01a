#!/usr/bin/env bash
# The FUSE mount against a local folder, in the same run, through `VelkMacFiles mount` on a
# velk-service data folder generated here:
#   - `ls -l` of a folder of 10,000 and of 100,000 files, first (catalog fetched on the way)
#     and again, against a local copy; targets: first at most 1.5, again at most 1.2;
#   - peak memory of the mount (VmHWM) listing 100,000 and 1,000,000 files, against the size
#     of the catalog document; target: at most 3;
#   - `cat` of a 1 GiB file after unmounting and mounting again (version unchanged), against a
#     local copy, and the content requests it sent; target: at most 1.3, none.
# Usage: bench/mount_bench.sh BUILD_DIR   (built: VelkMacFiles velk-service velk-contract)
# LIST_COUNTS (default "10000 100000"), MEMORY_COUNTS (default "100000 1000000") and BIG_MB
# (default 1024) change the sizes; an empty list skips that part.
set -euo pipefail
build=$(cd "${1:?usage: bench/mount_bench.sh BUILD_DIR}" && pwd)
list_counts=${LIST_COUNTS-10000 100000}
memory_counts=${MEMORY_COUNTS-100000 1000000}
big_mb=${BIG_MB:-1024}
files="$build/files/VelkMacFiles"
service="$build/tools/velk-service/velk-service"
contract="$build/tools/velk-service/velk-contract"

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-mount-bench.XXXXXX")
service_pid="" mount_pid=""
mnt="$work/mnt"
unmount() {
  if [[ -n "$mount_pid" ]]; then kill -TERM "$mount_pid" 2>/dev/null; wait "$mount_pid" 2>/dev/null || true; fi
  mount_pid=""
}
cleanup() {
  unmount
  if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export VELK_HOME="$work/home" VELK_KEYCHAIN=file TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
mkdir -p "$VELK_HOME" "$TMPDIR" "$mnt"
api="$work/data/api/velk/v1"
mkdir -p "$api/files"

# The catalog: folders Many and Many2 of COUNT files each, named as the service names them,
# and the big file.
write_catalog() {
  awk -v count="$1" -v big="$((big_mb * 1024 * 1024))" 'BEGIN {
    printf "{\"files\":[{\"file_id\":\"f-big\",\"name\":\"big\",\"ext\":\"bin\",\"thread\":\"Big\",\"current\":1,\"versions\":[{\"size\":%d,\"at\":1765200000000}]}", big
    for (i = 1; i <= count; i++)
      printf ",{\"file_id\":\"f-%07d\",\"name\":\"file-%07d\",\"ext\":\"txt\",\"thread\":\"Many\",\"state\":\"active\",\"current\":1,\"versions\":[{\"size\":0,\"at\":1765200000000}]}", i, i
    for (i = 1; i <= count; i++)
      printf ",{\"file_id\":\"g-%07d\",\"name\":\"file-%07d\",\"ext\":\"txt\",\"thread\":\"Many2\",\"state\":\"active\",\"current\":1,\"versions\":[{\"size\":0,\"at\":1765200000000}]}", i, i
    print "]}"
  }' > "$api/files.json"
}

token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/token")
"$service" --data "$work/data" --port 0 --token-file "$work/token" --log "$work/requests.log" > "$work/address" 2> "$work/service.log" &
service_pid=$!
for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
printf '%s' "$token" | "$contract" store-session > /dev/null
"$contract" set-base "$(head -n 1 "$work/address")" > /dev/null

mount_up() {
  "$files" mount "$mnt" 2>> "$work/mount.log" &
  mount_pid=$!
  for _ in $(seq 300); do mountpoint -q "$mnt" && break; sleep 0.1; done
  mountpoint -q "$mnt" || { echo "the mount did not come up:"; cat "$work/mount.log"; exit 1; }
}

# Seconds taken by the command, best of RUNS (default 3).
best_of() {
  local best="" start end took
  for _ in $(seq "${RUNS:-3}"); do
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$took < $best" | bc -l) )); then best=$took; fi
  done
  echo "$best"
}
once() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
report() {
  printf '%-52s mount %8.3f s   local %8.3f s   ratio %6.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}
peak_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

results=()
for count in $list_counts; do
  write_catalog "$count"
  rm -rf "$work/local" && mkdir -p "$work/local/Many"
  (cd "$work/local/Many" && seq -f "file-%07g.txt" 1 "$count" | xargs touch)
  mount_up
  # The first listing fetches the catalog on its way.
  ls_first=$(once ls -l "$mnt/Many")
  ls_again=$(best_of ls -l "$mnt/Many")
  ls_local=$(best_of ls -l "$work/local/Many")
  # The listing of a folder the kernel has not seen, with the catalog fresh in the mount.
  ls_second=$(once ls -l "$mnt/Many2")
  unmount
  results+=("$(report "ls -l of $count files, first (catalog fetched)" "$ls_first" "$ls_local")")
  results+=("$(report "ls -l of $count files, first (catalog in hand)" "$ls_second" "$ls_local")")
  results+=("$(report "ls -l of $count files, again" "$ls_again" "$ls_local")")
done

for count in $memory_counts; do
  write_catalog "$count"
  document=$(stat -c %s "$api/files.json")
  mount_up
  ls -l "$mnt/Many" > /dev/null
  peak=$(peak_kb "$mount_pid")
  unmount
  results+=("$(printf '%-52s peak %8.1f MB   catalog %8.1f MB   ratio %6.2f' "memory listing $count files" \
    "$(echo "$peak / 1024" | bc -l)" "$(echo "$document / 1048576" | bc -l)" "$(echo "$peak * 1024 / $document" | bc -l)")")
done

if [[ "$big_mb" -gt 0 ]]; then
  write_catalog 10
  mkdir -p "$api/files/f-big" "$work/local/Big"
  head -c "$((big_mb * 1024 * 1024))" /dev/urandom > "$api/files/f-big/content"
  cp "$api/files/f-big/content" "$work/local/Big/big.bin"
  cat_local=$(best_of cat "$work/local/Big/big.bin")
  mount_up
  fetch_first=$(once cat "$mnt/Big/big.bin")
  unmount
  mount_up
  before=$(grep -c '/files/f-big/content' "$work/requests.log" || true)
  cat_remount=$(once cat "$mnt/Big/big.bin")
  after=$(grep -c '/files/f-big/content' "$work/requests.log" || true)
  cmp -s "$mnt/Big/big.bin" "$work/local/Big/big.bin" || { echo "the mounted file differs from the local copy"; exit 1; }
  unmount
  results+=("$(report "cat of $big_mb MiB, first open (download)" "$fetch_first" "$cat_local")")
  results+=("$(report "cat of $big_mb MiB, after unmount and mount again" "$cat_remount" "$cat_local")")
  results+=("content requests for it after mounting again: $((after - before))")
fi

echo
printf '%s\n' "${results[@]}"
